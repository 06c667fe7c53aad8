#pragma once
// A folder the server renumbered (gave another UIDVALIDITY) while a backup
// was fetching it: what was stored under the old numbers stays stored, and
// the next backup checks the folder again from the start.
#include <stdexcept>
#include <string>

namespace bx {

class FolderRenumberedError : public std::runtime_error {
public:
    explicit FolderRenumberedError(std::string folder)
        : std::runtime_error("the folder was renumbered while it was being backed up"), folder_(std::move(folder)) {}
    // The folder's display name.
    const std::string& folder() const noexcept { return folder_; }

private:
    std::string folder_;
};

}  // namespace bx
