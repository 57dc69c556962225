#include "platform/clipboard/clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <mutex>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace kn::clipboard {

namespace {

// What the GUI thread copies out of the selection: cheap, shared copies only.
struct Raw {
    bool marked = false;
    QList<QUrl> urls;
    QByteArray png;
    QImage image;
    std::optional<QString> text;
};

// Files offered before anything is fetched: the data is asked of `fetch` only when a program pastes.
// The toolkit deletes the data when another owner takes the selection (or ours is replaced): that is
// when the offer is let go.
class PromisedData : public QMimeData {
public:
    PromisedData(std::size_t count, PromisedFiles fetch, std::function<void()> finished)
        : count_(count), fetch_(std::move(fetch)), finished_(std::move(finished)) {}
    ~PromisedData() override {
        if (finished_) finished_();
    }
    QStringList formats() const override {
        return {"text/uri-list", "x-special/gnome-copied-files", kPromisedItemType, kConcealedTypes[1]};
    }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (type == kPromisedItemType) {
            QByteArray indexes;
            for (std::size_t i = 0; i < count_; ++i) indexes += QByteArray::number(qulonglong(i)) + "\n";
            return indexes;
        }
        if (type == kConcealedTypes[1]) return QByteArray();
        if (type != "text/uri-list" && type != "x-special/gnome-copied-files") return {};
        QByteArray list = type == "x-special/gnome-copied-files" ? QByteArray("copy") : QByteArray();
        for (auto& path : fetch_ ? fetch_({}) : std::vector<std::string>{}) {
            if (!list.isEmpty()) list += type == "text/uri-list" ? "\r\n" : "\n";
            list += QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded();
        }
        return list;
    }

private:
    std::size_t count_;
    PromisedFiles fetch_;
    std::function<void()> finished_;
};

// RTF as programs here offer it, the usual name first.
constexpr const char* kRTFTypes[] = {"text/rtf", "application/rtf", "text/richtext"};

QMimeData* textData(const std::string& text, const RichData& rich) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    if (rich.html && !rich.html->empty()) data->setHtml(QString::fromStdString(*rich.html));
    if (rich.rtf && !rich.rtf->empty()) data->setData(kRTFTypes[0], QByteArray::fromStdString(*rich.rtf));
    return data;
}

bool offersType(const QMimeData& data, const char* type) {
    return data.formats().contains(QString::fromLatin1(type)) || !data.data(type).isEmpty();
}

class SystemClipboard : public Clipboard {
public:
    // The selection's owner changes are watched on a connection of our own: the toolkit does not say
    // when another client takes the CLIPBOARD on every server.
    SystemClipboard() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) return;
        auto* ext = xcb_get_extension_data(connection_, &xcb_xfixes_id);
        if (!ext || !ext->present) return;
        xfixesEvent_ = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        free(xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 5, 0), nullptr));
        auto* atom = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, 9, "CLIPBOARD"), nullptr);
        if (!atom) return;
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        xcb_xfixes_select_selection_input(connection_, root, atom->atom,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        free(atom);
        xcb_flush(connection_);
        watching_ = true;
    }
    ~SystemClipboard() override { xcb_disconnect(connection_); }

    std::int64_t changeCount() const override {
        std::lock_guard guard(lock_);
        if (!watching_) return count_;
        while (auto* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7F) == xfixesEvent_) ++count_;
            free(event);
        }
        return count_;
    }

    // Takes in every owner change the server made before now (a round trip orders them before its reply).
    std::int64_t settledCount() const {
        {
            std::lock_guard guard(lock_);
            if (watching_) free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        }
        return changeCount();
    }

    Content read() override {
        Raw raw;
        // Every kind is asked of the owner directly: the toolkit's list of offered kinds can be the
        // previous owner's when it missed the change, and a kind not offered simply comes back empty.
        auto grab = [&raw] {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
            if (!data) return;
            raw.marked = !data->data(kTechnicianMarker).isEmpty();
            for (auto& line : data->data("text/uri-list").split('\n')) {
                auto url = QUrl(QString::fromUtf8(line.trimmed()));
                if (!line.trimmed().isEmpty() && !line.startsWith('#') && url.isValid()) raw.urls.push_back(url);
            }
            raw.png = data->data("image/png");
            if (raw.png.isEmpty()) {
                QVariant image = data->imageData();
                if (image.canConvert<QImage>()) raw.image = qvariant_cast<QImage>(image);
            }
            QString text = data->text();
            if (!text.isEmpty()) raw.text = text;
        };
        Content content;
        content.changeCount = changeCount();
        auto* app = QGuiApplication::instance();
        if (!app) return content;
        if (QThread::currentThread() == app->thread()) grab();
        else QMetaObject::invokeMethod(app, grab, Qt::BlockingQueuedConnection);
        content.fromTechnician = raw.marked;
        for (auto& url : raw.urls)
            if (url.isLocalFile()) content.files.push_back(url.toLocalFile().toStdString());
        if (!raw.png.isEmpty()) {
            content.png = raw.png.toStdString();
        } else if (!raw.image.isNull()) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (raw.image.save(&buffer, "PNG")) content.png = bytes.toStdString();
        }
        if (raw.text) content.text = raw.text->toStdString();
        return content;
    }

    RichData readRich() override {
        RichData rich;
        auto grab = [&rich] {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
            // Offered files have no rich kinds (and are not fetched to find that out).
            if (!data || dynamic_cast<const PromisedData*>(data)) return;
            if (QString html = data->html(); !html.isEmpty()) rich.html = html.toStdString();
            for (auto* type : kRTFTypes)
                if (QByteArray rtf = data->data(type); !rtf.isEmpty()) {
                    rich.rtf = rtf.toStdString();
                    break;
                }
        };
        auto* app = QGuiApplication::instance();
        if (!app) return rich;
        if (QThread::currentThread() == app->thread()) grab();
        else QMetaObject::invokeMethod(app, grab, Qt::BlockingQueuedConnection);
        return rich;
    }

    std::optional<std::int64_t> writeTechnicianText(const std::string& text, const RichData& rich) override {
        if (text.size() > kMaxWriteText) return std::nullopt;
        auto* data = textData(text, rich);
        data->setData(kTechnicianMarker, QByteArray("1"));
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        return settledCount();
    }

    void clear() override { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); }

    Kinds kinds() override {
        Kinds kinds;
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (!data) return kinds;
        // Our own offer is not fetched just to look at it.
        if (dynamic_cast<const PromisedData*>(data)) return {false, true};
        kinds.concealed = data->data(kPasswordHintType).trimmed() == "secret";
        for (auto* type : kConcealedTypes) kinds.concealed = kinds.concealed || offersType(*data, type);
        for (auto& line : data->data("text/uri-list").split('\n'))
            if (!line.startsWith('#') && QUrl(QString::fromUtf8(line.trimmed())).isLocalFile()) kinds.files = true;
        return kinds;
    }

    std::optional<std::int64_t> writeText(const std::string& text, const RichData& rich) override {
        if (text.size() > kMaxWriteText) return std::nullopt;
        QGuiApplication::clipboard()->setMimeData(textData(text, rich), QClipboard::Clipboard);
        return settledCount();
    }

    std::optional<std::int64_t> writeImage(const std::string& png) override {
        QImage image;
        if (png.empty() || !image.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG"))
            return std::nullopt;
        auto* data = new QMimeData;
        data->setData("image/png", QByteArray(png.data(), qsizetype(png.size())));
        data->setImageData(image);
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        return settledCount();
    }

    std::int64_t offerFiles(std::size_t count, PromisedFiles fetch, std::function<void()> finished) override {
        QGuiApplication::clipboard()->setMimeData(new PromisedData(count, std::move(fetch), std::move(finished)),
                                                  QClipboard::Clipboard);
        return settledCount();
    }

    std::optional<std::int64_t> writeFiles(const std::vector<std::string>& files) override {
        if (files.empty()) return std::nullopt;
        auto* data = new QMimeData;
        QList<QUrl> urls;
        QByteArray copied("copy");
        for (auto& file : files) {
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file)));
            copied += "\n" + urls.back().toEncoded();
        }
        data->setUrls(urls);
        data->setData("x-special/gnome-copied-files", copied);
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        return settledCount();
    }

private:
    mutable std::mutex lock_;
    mutable std::int64_t count_ = 0;
    xcb_connection_t* connection_ = nullptr;
    std::uint8_t xfixesEvent_ = 0;
    bool watching_ = false;
};

}  // namespace

void runEventsFor(std::chrono::milliseconds slice) {
    if (!QCoreApplication::instance()) return;
    // A timer of our own ends the slice when no event comes first.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(slice);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<Clipboard> makeSystemClipboard() {
    if (!QGuiApplication::instance()) return nullptr;
    return std::make_unique<SystemClipboard>();
}

}  // namespace kn::clipboard
