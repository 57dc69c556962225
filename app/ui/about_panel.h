#pragma once
// The about panel: the application's name, version and build, when it was built, support contact,
// credits, copyright and web site; a click on the version copies the details for support. The update
// section is left out while the application has no update framework.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kn::ui {

struct AboutFacts {
    std::string version;                // "?" when unknown
    std::string build;                  // "?" when unknown
    std::optional<std::int64_t> built;  // seconds since 1970: when the executable was written
    std::vector<std::string> credits;
    struct Support {
        std::string phone, email, hours;
    } support;
    std::string copyright;
    struct Website {
        std::string title, url;
    } website;
};

// The facts of this build.
AboutFacts gatherAboutFacts();
// "© <year> <company>"; the year of the build date, else of the present date.
std::string copyrightText(std::optional<std::int64_t> built, std::int64_t now);

// What the support details are made of.
struct SupportDetailsFacts {
    std::string version, build;
    std::string model;   // the machine's product name
    std::string cpu;     // the processor's name
    std::string os;      // the distribution's name
    std::string kernel;  // the kernel's release
    std::string hostID;  // this computer's ID; empty when not known
    std::string serverURL;
};
// The details text, lines joined by a line feed: version; computer, processor, system and kernel; the
// ID when known; the server.
std::string supportDetails(const SupportDetailsFacts& facts);
// "Kestrelon <version> (<build>)" with "?" for a missing part.
std::string appVersionText(const std::string& version, const std::string& build);

struct AboutSources {
    std::function<std::string()> hostID;     // this computer's ID, empty when unknown
    std::function<std::string()> serverURL;  // the server base address in use
};

// The details of this computer and process.
SupportDetailsFacts gatherSupportDetails(const AboutSources& sources);

class AboutPresenter {
public:
    static AboutPresenter& shared();
    // Shows the about panel, made once and refreshed on every show.
    void show(const AboutSources& sources);
    QWidget* window() const { return window_; }
    // Puts the support details on the clipboard.
    void copySupportDetails();
    // Shows the acknowledgements over the panel (one at a time).
    void showAcknowledgements();

private:
    void fill();
    AboutSources sources_;
    QPointer<QWidget> window_;
    QPointer<QWidget> sheet_;
};

}  // namespace kn::ui
