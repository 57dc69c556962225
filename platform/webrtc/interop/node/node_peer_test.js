'use strict';
// Our WebRTC layer (the peer program named on the command line) against the Node binding of the common
// WebRTC tree: data channels opened from either side with text and binary messages both ways,
// renegotiation after a rollback on either side, and ICE restarts offered by either side.
//
// usage: node node_peer_test.js PATH/TO/kn_webrtc_interop_peer   (NODE_PATH names the installed packages)

const { spawn } = require('node:child_process');
const readline = require('node:readline');
const assert = require('node:assert/strict');

const wrtc = require('@roamhq/wrtc');

const STEP_TIMEOUT_MS = 10000;

// Values that arrive one by one and are awaited by what they look like.
class Mailbox {
  constructor() { this.items = []; this.waiters = []; }
  put(item) {
    const waiter = this.waiters.find((w) => w.match(item));
    if (waiter) {
      this.waiters.splice(this.waiters.indexOf(waiter), 1);
      clearTimeout(waiter.timer);
      waiter.resolve(item);
    } else {
      this.items.push(item);
    }
  }
  take(match, what) {
    const at = this.items.findIndex(match);
    if (at >= 0) return Promise.resolve(this.items.splice(at, 1)[0]);
    return new Promise((resolve, reject) => {
      const waiter = { match, resolve };
      waiter.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`timed out waiting for ${what}`));
      }, STEP_TIMEOUT_MS);
      this.waiters.push(waiter);
    });
  }
}

// The peer program on our layer. Its candidates go straight to the Node connection; everything else it
// reports waits in its mailbox.
class OurPeer {
  constructor(path, node) {
    this.node = node;
    this.events = new Mailbox();
    this.process = spawn(path, ['--loopback'], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: this.process.stdout }).on('line', (line) => {
      const event = JSON.parse(line);
      if (event.event === 'candidate') node.addRemoteCandidate(event);
      else if (event.event === 'error') fail(`our layer reported: ${event.error}`);
      else this.events.put(event);
    });
  }
  send(command) { this.process.stdin.write(JSON.stringify(command) + '\n'); }
  // Sends a command and returns its "done" report, which must be a success.
  async do(command) {
    this.send(command);
    const done = await this.events.take((e) => e.event === 'done' && e.do === command.do, `${command.do} done`);
    assert.ok(done.ok, `${command.do} failed: ${done.error}`);
    return done;
  }
  next(kind, match = () => true) {
    return this.events.take((e) => e.event === kind && match(e), kind);
  }
  // A message our layer received on the channel.
  message(label) { return this.next('message', (e) => e.label === label); }
}

// The Node connection with its channels' inboxes; the peer's candidates wait for its description.
class NodePeer {
  constructor() {
    this.pc = new wrtc.RTCPeerConnection();
    this.early = [];
    this.channels = new Mailbox();
    this.inboxes = new Map();
    this.pc.ondatachannel = (e) => { this.watch(e.channel); this.channels.put(e.channel); };
  }
  watch(channel) {
    channel.binaryType = 'arraybuffer';
    const inbox = new Mailbox();
    this.inboxes.set(channel.label, inbox);
    channel.onmessage = (e) => inbox.put(e.data);
    return channel;
  }
  message(label) { return this.inboxes.get(label).take(() => true, `a message on ${label}`); }
  addRemoteCandidate(c) {
    const candidate = { candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex };
    if (!this.pc.remoteDescription) return this.early.push(candidate);
    this.pc.addIceCandidate(candidate).catch((e) => fail(`Node refused our candidate: ${e.message}`));
  }
  async setRemote(description) {
    await this.pc.setRemoteDescription({ type: description.type, sdp: description.sdp });
    for (const c of this.early.splice(0)) await this.pc.addIceCandidate(c);
  }
}

function fail(message) {
  console.error(`FAILED: ${message}`);
  process.exit(1);
}

function ufrag(sdp) {
  const match = /a=ice-ufrag:(\S+)/.exec(sdp);
  assert.ok(match, 'a description without ICE credentials');
  return match[1];
}

async function until(condition, what) {
  const started = Date.now();
  while (!(await condition())) {
    if (Date.now() - started > STEP_TIMEOUT_MS) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// ICE has finished a restart once the Node side's transport runs on the new credentials; until then
// messages still flow on the old pair, which proves nothing.
async function iceRunsOn(pc, localUfrag) {
  await until(async () => {
    for (const entry of (await pc.getStats()).values()) {
      if (entry.type === 'transport') return entry.iceLocalUsernameFragment === localUfrag && entry.iceState === 'connected';
    }
    return false;
  }, `ICE connected with ufrag ${localUfrag}`);
}

const TEXT = 'grüße ✓ from Node';
const BYTES = Buffer.from([0, 255, 1, 128, 0, 10, 13, 0x7f]);

async function main() {
  const node = new NodePeer();
  const ours = new OurPeer(process.argv[2], node);
  node.pc.onicecandidate = (e) => {
    if (e.candidate && e.candidate.candidate) {
      ours.send({ do: 'candidate', candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid, sdpMLineIndex: e.candidate.sdpMLineIndex });
    }
  };

  // Node offers, our layer answers; each side ends up with both descriptions.
  async function nodeOffers(options = {}) {
    const offer = await node.pc.createOffer(options);
    await node.pc.setLocalDescription(offer);
    ours.send({ do: 'description', type: 'offer', sdp: offer.sdp });
    const answer = await ours.next('description');
    assert.equal(answer.type, 'answer');
    await node.setRemote(answer);
    const done = await ours.events.take((e) => e.event === 'done' && e.do === 'description', 'answer done');
    assert.ok(done.ok, done.error);
    assert.equal(done.signaling, 'stable');
    assert.equal(node.pc.signalingState, 'stable');
    return { offer, answer };
  }

  // Our layer offers, Node answers.
  async function oursOffers(options = {}) {
    ours.send({ do: 'offer', ...options });
    const offer = await ours.next('description');
    assert.equal(offer.type, 'offer');
    assert.equal((await ours.next('done', (e) => e.do === 'offer')).signaling, 'have-local-offer');
    await node.setRemote(offer);
    const answer = await node.pc.createAnswer();
    await node.pc.setLocalDescription(answer);
    assert.equal((await ours.do({ do: 'description', type: 'answer', sdp: answer.sdp })).signaling, 'stable');
    return { offer, answer };
  }

  // Text and binary both ways on the Node-made echo channel: Node's messages reach our layer intact,
  // and its echo reaches Node intact.
  async function roundTrip(channel, tag) {
    const text = `${TEXT} ${tag}`;
    channel.send(text);
    channel.send(BYTES);
    assert.equal((await ours.message(channel.label)).text, text);
    assert.equal((await ours.message(channel.label)).hex, BYTES.toString('hex'));
    assert.equal(await node.message(channel.label), text);
    assert.deepEqual(Buffer.from(await node.message(channel.label)), BYTES);
  }

  const steps = [];
  const step = (name, body) => steps.push({ name, body });
  let echo, files;

  step('Node opens a channel and offers; our layer answers and the channel carries text and binary', async () => {
    echo = node.watch(node.pc.createDataChannel('echo-node'));
    await nodeOffers();
    await ours.next('connection', (e) => e.state === 'connected');
    assert.equal((await ours.next('channel')).label, 'echo-node');
    await until(() => echo.readyState === 'open', 'the channel to open');
    await roundTrip(echo, 'first');
  });

  step('our layer opens an unordered channel without retransmissions; Node sees its options', async () => {
    await ours.do({ do: 'channel', label: 'files', ordered: false, maxRetransmits: 0 });
    files = await node.channels.take((c) => c.label === 'files', 'the channel from our layer');
    assert.equal(files.ordered, false);
    assert.equal(files.maxRetransmits, 0);
    await ours.next('open', (e) => e.label === 'files');
    await ours.do({ do: 'send', label: 'files', text: 'ünïcode from our layer' });
    await ours.do({ do: 'send', label: 'files', hex: '00ff7f80' });
    await ours.do({ do: 'send', label: 'files', text: '' });
    const got = [await node.message('files'), await node.message('files'), await node.message('files')];
    // Unordered: the three may arrive in any order.
    const seen = got.map((m) => (typeof m === 'string' ? `text:${m}` : `hex:${Buffer.from(m).toString('hex')}`)).sort();
    assert.deepEqual(seen, ['hex:00ff7f80', 'text:', 'text:ünïcode from our layer']);
    files.send(BYTES);
    assert.equal((await ours.message('files')).hex, BYTES.toString('hex'));
  });

  step('our layer rolls its offer back and answers the offer Node made at the same time', async () => {
    ours.send({ do: 'offer' });
    await ours.next('description');
    assert.equal((await ours.next('done', (e) => e.do === 'offer')).signaling, 'have-local-offer');
    assert.equal((await ours.do({ do: 'rollback' })).signaling, 'stable');
    await nodeOffers();
    await roundTrip(echo, 'after our rollback');
  });

  step('Node rolls its offer back and answers the offer of our layer', async () => {
    await node.pc.setLocalDescription(await node.pc.createOffer());
    assert.equal(node.pc.signalingState, 'have-local-offer');
    ours.send({ do: 'offer' });
    const offer = await ours.next('description');
    await ours.next('done', (e) => e.do === 'offer');
    await node.pc.setLocalDescription({ type: 'rollback' });
    assert.equal(node.pc.signalingState, 'stable');
    await node.setRemote(offer);
    const answer = await node.pc.createAnswer();
    await node.pc.setLocalDescription(answer);
    assert.equal((await ours.do({ do: 'description', type: 'answer', sdp: answer.sdp })).signaling, 'stable');
    await roundTrip(echo, 'after Node rollback');
  });

  step('Node restarts ICE: both sides take new credentials and stay connected', async () => {
    const before = { node: ufrag(node.pc.localDescription.sdp), ours: ufrag(node.pc.remoteDescription.sdp) };
    const { offer, answer } = await nodeOffers({ iceRestart: true });
    assert.notEqual(ufrag(offer.sdp), before.node);
    assert.notEqual(ufrag(answer.sdp), before.ours);
    await iceRunsOn(node.pc, ufrag(offer.sdp));
    await roundTrip(echo, 'after Node restart');
  });

  step('our layer restarts ICE: both sides take new credentials and stay connected', async () => {
    const before = { node: ufrag(node.pc.localDescription.sdp), ours: ufrag(node.pc.remoteDescription.sdp) };
    const { offer, answer } = await oursOffers({ iceRestart: true });
    assert.notEqual(ufrag(offer.sdp), before.ours);
    assert.notEqual(ufrag(answer.sdp), before.node);
    await iceRunsOn(node.pc, ufrag(answer.sdp));
    await roundTrip(echo, 'after our restart');
    assert.equal(node.pc.connectionState, 'connected');
  });

  step('both close cleanly', async () => {
    node.pc.close();
    ours.process.stdin.end();
    const { code, signal } = await ours.exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
  });

  let passed = 0;
  for (const { name, body } of steps) {
    const started = Date.now();
    try {
      await body();
    } catch (e) {
      console.error(`not ok - ${name}\n${e.stack}`);
      ours.process.kill('SIGKILL');
      console.log(`${passed} passed, 1 failed`);
      process.exit(1);
    }
    ++passed;
    console.log(`ok - ${name} (${Date.now() - started} ms)`);
  }
  console.log(`${passed} passed, 0 failed`);
  process.exit(0);
}

main().catch((e) => fail(e.stack));
