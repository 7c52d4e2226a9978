#pragma once
// The installed software, as the two Uninstall keys of the registry list it; the
// conflict check (ConflictCheck.h) reads it.

#include <string>
#include <vector>

class SoftwareListing {
public:
    enum class View { Native, Wow6432Node };
    virtual ~SoftwareListing() = default;
    /// The listing's output lines (the display names, one a line); empty when the
    /// listing cannot be made.
    virtual std::vector<std::string> lines(View view) = 0;
};

/// The listing of this platform: the files "Uninstall.txt" and
/// "Wow6432Node-Uninstall.txt" of the directory named by the environment variable
/// KV3_INSTALLED_SOFTWARE, each a display name a line. A missing variable or file
/// lists nothing.
class SoftwareListingFiles : public SoftwareListing {
public:
    std::vector<std::string> lines(View view) override;
};
