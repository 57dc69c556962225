#pragma once
// The desktop's trash (the freedesktop trash folders): a file moved there can be restored by the user.

#include <filesystem>

namespace kn::desktop {

// Moves the file or folder to the trash of its volume; false when it could not be moved (it stays).
bool moveToTrash(const std::filesystem::path& path);

}  // namespace kn::desktop
