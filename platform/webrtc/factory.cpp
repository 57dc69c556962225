// Process-wide set-up of the library, the factories and the configuration translation.

#include <mutex>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peerconnection_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "platform/webrtc/internal.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"
#include "system_wrappers/include/field_trial.h"

namespace kn::webrtc {
namespace {

std::mutex setUpLock;

// The library's own diagnostics would flood standard error; the program logs what it learns from the
// library itself. Done before the library says anything.
void quietLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { rtc::LogMessage::LogToDebug(rtc::LS_NONE); });
}

bool factoryMade = false;   // under setUpLock
bool trialsSet = false;     // under setUpLock
// The library keeps a pointer to the field-trial text for the life of the process.
std::string& trialText() {
    static std::string text;
    return text;
}

}  // namespace

Result<void> setFieldTrials(const std::vector<std::pair<std::string, std::string>>& trials) {
    std::lock_guard lock(setUpLock);
    if (trialsSet) return failure("WebRTC field trials are already set");
    if (factoryMade) return failure("WebRTC field trials must be set before the first factory");
    std::string text;
    for (const auto& [name, value] : trials) {
        if (name.empty() || value.empty() || name.find('/') != std::string::npos || value.find('/') != std::string::npos)
            return failure("invalid WebRTC field trial \"" + name + "\"");
        text += name + "/" + value + "/";
    }
    quietLibrary();
    trialText() = std::move(text);
    ::webrtc::field_trial::InitFieldTrialsFromString(trialText().c_str());
    trialsSet = true;
    return {};
}

Factory::Impl::~Impl() {
    factory = nullptr;
    // The audio device lives on the worker thread, as it was made there.
    if (audioDevice) worker->BlockingCall([this] { audioDevice = nullptr; });
}

Factory::Factory(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Factory::~Factory() = default;

Result<std::shared_ptr<Factory>> Factory::create(FactoryOptions options) {
    {
        std::lock_guard lock(setUpLock);
        if (!factoryMade) {
            quietLibrary();
            rtc::InitializeSSL();
            factoryMade = true;
        }
    }
    auto impl = std::make_shared<Impl>();
    impl->network = rtc::Thread::CreateWithSocketServer();
    impl->worker = rtc::Thread::Create();
    impl->signaling = rtc::Thread::Create();
    impl->network->SetName("kn-webrtc-network", nullptr);
    impl->worker->SetName("kn-webrtc-worker", nullptr);
    impl->signaling->SetName("kn-webrtc-signaling", nullptr);
    if (!impl->network->Start() || !impl->worker->Start() || !impl->signaling->Start())
        return failure("WebRTC threads did not start");
    impl->taskQueues = ::webrtc::CreateDefaultTaskQueueFactory();
    // Sound travels over data channels, never through the library's audio devices: a dummy device keeps
    // the library away from the sound server.
    impl->worker->BlockingCall([&] {
        impl->audioDevice = ::webrtc::AudioDeviceModule::Create(::webrtc::AudioDeviceModule::kDummyAudio, impl->taskQueues.get());
    });
    impl->factory = ::webrtc::CreatePeerConnectionFactory(
        impl->network.get(), impl->worker.get(), impl->signaling.get(), impl->audioDevice,
        ::webrtc::CreateBuiltinAudioEncoderFactory(), ::webrtc::CreateBuiltinAudioDecoderFactory(),
        makeEncoderFactory(std::move(options.encoders)), makeDecoderFactory(std::move(options.decoders)), nullptr, nullptr);
    if (!impl->factory) return failure("WebRTC did not make a peer-connection factory");
    if (options.loopbackOnly) {
        ::webrtc::PeerConnectionFactoryInterface::Options factoryOptions;
        factoryOptions.network_ignore_mask = ~static_cast<int>(rtc::ADAPTER_TYPE_LOOPBACK);
        impl->factory->SetOptions(factoryOptions);
    }
    return std::make_shared<Factory>(std::move(impl));
}

Result<std::shared_ptr<PeerConnection>> Factory::createPeerConnection(const Configuration& configuration) {
    auto impl = std::make_unique<PeerConnection::Impl>();
    auto* observer = impl.get();
    impl->factory = impl_;
    auto connection = std::make_shared<PeerConnection>(std::move(impl));
    // The weak reference is in place before the library can report anything.
    observer->self = connection;
    auto made = impl_->factory->CreatePeerConnectionOrError(toNative(configuration), ::webrtc::PeerConnectionDependencies(observer));
    if (!made.ok()) return failure(std::string("WebRTC refused the configuration: ") + made.error().message());
    observer->pc = made.MoveValue();
    return connection;
}

::webrtc::PeerConnectionInterface::RTCConfiguration toNative(const Configuration& configuration) {
    using Native = ::webrtc::PeerConnectionInterface;
    Native::RTCConfiguration native;
    for (const auto& server : configuration.iceServers) {
        Native::IceServer entry;
        entry.urls = server.urls;
        entry.username = server.username;
        entry.password = server.credential;
        native.servers.push_back(std::move(entry));
    }
    native.sdp_semantics = ::webrtc::SdpSemantics::kUnifiedPlan;
    native.bundle_policy = static_cast<Native::BundlePolicy>(configuration.bundlePolicy);
    native.rtcp_mux_policy = static_cast<Native::RtcpMuxPolicy>(configuration.rtcpMuxPolicy);
    native.continual_gathering_policy = configuration.gatheringPolicy == GatheringPolicy::once
                                            ? Native::GATHER_ONCE
                                            : Native::GATHER_CONTINUALLY;
    if (configuration.weakCheckIntervalMs) native.ice_check_interval_weak_connectivity = *configuration.weakCheckIntervalMs;
    native.type = configuration.transportPolicy == TransportPolicy::relay ? Native::kRelay : Native::kAll;
    ::webrtc::CryptoOptions crypto;
    crypto.srtp.enable_gcm_crypto_suites = configuration.crypto.gcmCipherSuites;
    crypto.srtp.enable_aes128_sha1_32_crypto_cipher = configuration.crypto.aes128Sha1_32;
    crypto.srtp.enable_aes128_sha1_80_crypto_cipher = configuration.crypto.aes128Sha1_80;
    crypto.srtp.enable_encrypted_rtp_header_extensions = configuration.crypto.encryptedHeaderExtensions;
    crypto.sframe.require_frame_encryption = configuration.crypto.requireFrameEncryption;
    native.crypto_options = crypto;
    return native;
}

Configuration fromNative(const ::webrtc::PeerConnectionInterface::RTCConfiguration& native) {
    using Native = ::webrtc::PeerConnectionInterface;
    Configuration configuration;
    for (const auto& server : native.servers) {
        IceServer entry{server.urls, server.username, server.password};
        if (entry.urls.empty() && !server.uri.empty()) entry.urls.push_back(server.uri);
        configuration.iceServers.push_back(std::move(entry));
    }
    configuration.transportPolicy = native.type == Native::kRelay ? TransportPolicy::relay : TransportPolicy::all;
    configuration.bundlePolicy = static_cast<BundlePolicy>(native.bundle_policy);
    configuration.rtcpMuxPolicy = static_cast<RtcpMuxPolicy>(native.rtcp_mux_policy);
    configuration.gatheringPolicy =
        native.continual_gathering_policy == Native::GATHER_ONCE ? GatheringPolicy::once : GatheringPolicy::continually;
    if (native.ice_check_interval_weak_connectivity) configuration.weakCheckIntervalMs = *native.ice_check_interval_weak_connectivity;
    if (native.crypto_options) {
        const auto& srtp = native.crypto_options->srtp;
        configuration.crypto = CryptoOptions{srtp.enable_gcm_crypto_suites, srtp.enable_aes128_sha1_32_crypto_cipher,
                                             srtp.enable_aes128_sha1_80_crypto_cipher,
                                             srtp.enable_encrypted_rtp_header_extensions,
                                             native.crypto_options->sframe.require_frame_encryption};
    }
    return configuration;
}

}  // namespace kn::webrtc
