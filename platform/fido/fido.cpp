#include "platform/fido/fido.h"

#include <fido.h>

#include <memory>
#include <mutex>

namespace kn::fido {
namespace {

struct Library {
    Library() { fido_init(0); }
};
void ensureInit() { static Library library; }

std::mutex& runningMutex() {
    static std::mutex mutex;
    return mutex;
}
fido_dev_t*& runningDevice() {
    static fido_dev_t* device = nullptr;
    return device;
}

std::unexpected<Error> fail(int code) {
    return std::unexpected(Error{kErrorDomain, code, code == noDevice ? "No security key is connected." : fido_strerr(code), 0});
}

struct DeviceCloser {
    void operator()(fido_dev_t* device) const {
        {
            std::lock_guard lock(runningMutex());
            if (runningDevice() == device) runningDevice() = nullptr;
        }
        fido_dev_close(device);
        fido_dev_free(&device);
    }
};
using Device = std::unique_ptr<fido_dev_t, DeviceCloser>;

Result<Device> openFirstDevice() {
    ensureInit();
    constexpr size_t kMax = 16;
    fido_dev_info_t* list = fido_dev_info_new(kMax);
    size_t found = 0;
    if (!list) return fail(FIDO_ERR_INTERNAL);
    if (fido_dev_info_manifest(list, kMax, &found) != FIDO_OK) found = 0;
    std::string path;
    if (found > 0) path = fido_dev_info_path(fido_dev_info_ptr(list, 0));
    fido_dev_info_free(&list, kMax);
    if (path.empty()) return fail(noDevice);
    fido_dev_t* device = fido_dev_new();
    if (!device) return fail(FIDO_ERR_INTERNAL);
    if (int r = fido_dev_open(device, path.c_str()); r != FIDO_OK) {
        fido_dev_free(&device);
        return fail(r);
    }
    std::lock_guard lock(runningMutex());
    runningDevice() = device;
    return Device(device);
}

crypto::Bytes copy(const unsigned char* data, size_t length) {
    return data ? crypto::Bytes(data, data + length) : crypto::Bytes();
}

// libfido2 hands out an assertion's authenticator data wrapped as a CBOR byte string.
crypto::Bytes unwrapByteString(const crypto::Bytes& cbor) {
    if (cbor.empty() || (cbor[0] >> 5) != 2) return cbor;
    unsigned info = cbor[0] & 0x1f;
    size_t header = 1, length = info;
    if (info == 24) header = 2;
    else if (info == 25) header = 3;
    else if (info == 26) header = 5;
    else if (info > 26) return cbor;
    if (cbor.size() < header) return cbor;
    if (info >= 24) {
        length = 0;
        for (size_t i = 1; i < header; ++i) length = (length << 8) | cbor[i];
    }
    if (cbor.size() < header + length) return cbor;
    return crypto::Bytes(cbor.begin() + static_cast<long>(header), cbor.begin() + static_cast<long>(header + length));
}

}  // namespace

bool devicePresent() {
    ensureInit();
    constexpr size_t kMax = 16;
    fido_dev_info_t* list = fido_dev_info_new(kMax);
    if (!list) return false;
    size_t found = 0;
    if (fido_dev_info_manifest(list, kMax, &found) != FIDO_OK) found = 0;
    fido_dev_info_free(&list, kMax);
    return found > 0;
}

Result<Assertion> getAssertion(const std::string& rpId, crypto::ByteView clientDataHash, bool userVerification) {
    auto device = openFirstDevice();
    if (!device) return std::unexpected(device.error());
    fido_assert_t* assertion = fido_assert_new();
    if (!assertion) return fail(FIDO_ERR_INTERNAL);
    std::unique_ptr<fido_assert_t*, void (*)(fido_assert_t**)> guard(&assertion, fido_assert_free);
    int r = fido_assert_set_rp(assertion, rpId.c_str());
    if (r == FIDO_OK) r = fido_assert_set_clientdata_hash(assertion, clientDataHash.data(), clientDataHash.size());
    if (r == FIDO_OK && userVerification) r = fido_assert_set_uv(assertion, FIDO_OPT_TRUE);
    if (r == FIDO_OK) r = fido_dev_get_assert(device->get(), assertion, nullptr);
    if (r != FIDO_OK) return fail(r);
    if (fido_assert_count(assertion) < 1) return fail(FIDO_ERR_NO_CREDENTIALS);
    Assertion out;
    out.credentialId = copy(fido_assert_id_ptr(assertion, 0), fido_assert_id_len(assertion, 0));
    out.authenticatorData = unwrapByteString(copy(fido_assert_authdata_ptr(assertion, 0), fido_assert_authdata_len(assertion, 0)));
    out.signature = copy(fido_assert_sig_ptr(assertion, 0), fido_assert_sig_len(assertion, 0));
    if (fido_assert_user_id_len(assertion, 0) > 0)
        out.userHandle = copy(fido_assert_user_id_ptr(assertion, 0), fido_assert_user_id_len(assertion, 0));
    return out;
}

Result<Credential> makeCredential(const std::string& rpId, const std::string& userName, crypto::ByteView userId,
                                  crypto::ByteView clientDataHash, const std::vector<crypto::Bytes>& excluded,
                                  bool userVerification) {
    auto device = openFirstDevice();
    if (!device) return std::unexpected(device.error());
    fido_cred_t* credential = fido_cred_new();
    if (!credential) return fail(FIDO_ERR_INTERNAL);
    std::unique_ptr<fido_cred_t*, void (*)(fido_cred_t**)> guard(&credential, fido_cred_free);
    int r = fido_cred_set_type(credential, COSE_ES256);
    if (r == FIDO_OK) r = fido_cred_set_rp(credential, rpId.c_str(), rpId.c_str());
    if (r == FIDO_OK)
        r = fido_cred_set_user(credential, userId.data(), userId.size(), userName.c_str(), userName.c_str(), nullptr);
    if (r == FIDO_OK) r = fido_cred_set_clientdata_hash(credential, clientDataHash.data(), clientDataHash.size());
    if (r == FIDO_OK) r = fido_cred_set_rk(credential, FIDO_OPT_TRUE);
    if (r == FIDO_OK && userVerification) r = fido_cred_set_uv(credential, FIDO_OPT_TRUE);
    for (auto& id : excluded)
        if (r == FIDO_OK) r = fido_cred_exclude(credential, id.data(), id.size());
    if (r == FIDO_OK) r = fido_dev_make_cred(device->get(), credential, nullptr);
    if (r != FIDO_OK) return fail(r);
    Credential out;
    out.credentialId = copy(fido_cred_id_ptr(credential), fido_cred_id_len(credential));
    out.authenticatorData = copy(fido_cred_authdata_raw_ptr(credential), fido_cred_authdata_raw_len(credential));
    return out;
}

void cancel() {
    std::lock_guard lock(runningMutex());
    if (runningDevice()) fido_dev_cancel(runningDevice());
}

}  // namespace kn::fido
