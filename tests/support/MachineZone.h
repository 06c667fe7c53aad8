#pragma once
// Part of a test run in another machine time zone: TZ is set and the C
// library told so, and both are put back when the scope ends.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace bx::test {

class MachineZone {
public:
    explicit MachineZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~MachineZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    MachineZone(const MachineZone&) = delete;
    MachineZone& operator=(const MachineZone&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace bx::test
