#include "platform/desktop/trash.h"

#include <QFile>
#include <QString>

namespace kn::desktop {

bool moveToTrash(const std::filesystem::path& path) { return QFile::moveToTrash(QString::fromStdString(path.string())); }

}  // namespace kn::desktop
