#include "UserDialogs.h"

namespace {

class SilentProgress : public UserDialogs::Progress {
public:
    void update(const std::string&) override {}
};

}  // namespace

std::unique_ptr<UserDialogs::Progress> UserDialogs::openProgress(const std::string&, const std::string&)
{
    return std::make_unique<SilentProgress>();
}
