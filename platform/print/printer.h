#pragma once
// Printing a document on this computer's default printer, through the print system (CUPS). Blocking:
// call it on a worker queue, never on the main queue.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/error.h"

namespace kn::print {

// The print server: none for the system's own (its settings and the user's), else "host:port".
using Server = std::optional<std::string>;

// The default destination's name; none when no printer is set up (or the server does not answer).
std::optional<std::string> defaultPrinter(const Server& server = std::nullopt);

// Prints the PDF on the default destination under the title; answers the printer's name once the
// server took the job.
Result<std::string> printFile(const std::filesystem::path& pdf, const std::string& title,
                              const Server& server = std::nullopt);

}  // namespace kn::print
