// ML-KEM-768 oracle for make_vectors.py: reads a JSON list of cases on stdin, each {seed, m, flip}
// (hex seed d‖z, hex encapsulation randomness m, index of a ciphertext byte to alter), and prints each
// case's encapsulation key, decapsulation key, ciphertext, shared secret and the secret that the
// altered ciphertext decapsulates to. Needs @noble/post-quantum installed in $ORACLE_NPM (a scratch
// folder outside the repository, e.g. `npm install @noble/post-quantum` in /work/oracle-npm).
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const root = process.env.ORACLE_NPM || '/work/oracle-npm';
const { ml_kem768 } = await import(
  pathToFileURL(path.join(root, 'node_modules/@noble/post-quantum/ml-kem.js')).href);

const hex = (b) => Buffer.from(b).toString('hex');
const bytes = (h) => Uint8Array.from(Buffer.from(h, 'hex'));

let input = '';
for await (const chunk of process.stdin) input += chunk;
const out = JSON.parse(input).map(({ seed, m, flip }) => {
  const { publicKey, secretKey } = ml_kem768.keygen(bytes(seed));
  const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey, bytes(m));
  const altered = Uint8Array.from(cipherText);
  altered[flip] ^= 0x01;
  return {
    ek: hex(publicKey),
    dk: hex(secretKey),
    ct: hex(cipherText),
    ss: hex(sharedSecret),
    ss_after_decaps: hex(ml_kem768.decapsulate(cipherText, secretKey)),
    rejected: hex(ml_kem768.decapsulate(altered, secretKey)),
  };
});
process.stdout.write(JSON.stringify(out));
