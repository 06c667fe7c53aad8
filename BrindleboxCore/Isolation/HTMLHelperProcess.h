#pragma once
// One helper process and the pipe to it: started on first use, asked one
// request at a time, killed when it overruns its time and started afresh on
// the next request after it died.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "Isolation/HelperLockdown.h"
#include "Isolation/IsolatedHTML.h"

namespace bx {

class HTMLHelperProcess {
public:
    HTMLHelperProcess(std::string program, IsolatedHTML::Limits limits);
    ~HTMLHelperProcess();
    HTMLHelperProcess(const HTMLHelperProcess&) = delete;
    HTMLHelperProcess& operator=(const HTMLHelperProcess&) = delete;

    enum class Outcome {
        answered,     // `answer` holds the reply's body
        failed,       // the helper died, overran its limits or answered nonsense: the request's fault
        unavailable,  // no helper could be started
    };
    // `frame` is a whole request; `cpuSeconds` the budget it carries.
    Outcome call(const std::string& frame, uint32_t cpuSeconds, std::string& answer);

    pid_t pid() const { return pid_; }

    // A helper started as every helper is: an empty environment, its end of
    // the pipe as descriptors 0 and 1, /dev/null as 2 and nothing else, its
    // limits set. Nothing when it could not be started or did not say in
    // time that its lockdown is complete: such a helper is killed unasked.
    struct Started {
        pid_t pid = -1;
        int fd = -1;
        helperlockdown::Applied lockdown;
    };
    static std::optional<Started> spawn(const std::string& program, const IsolatedHTML::Limits& limits);

private:
    bool start();
    void stop();

    std::string program_;
    IsolatedHTML::Limits limits_;
    pid_t pid_ = -1;
    int fd_ = -1;
};

}  // namespace bx
