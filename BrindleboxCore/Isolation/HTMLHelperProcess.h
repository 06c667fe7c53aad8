#pragma once
// One helper process and the pipe to it: asked one request at a time, and
// ended (never asked again) as soon as it fails, overruns its time or says
// anything that is not the numbered answer to the request in flight.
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
        answered,     // `answer` holds the answer's fields
        // The helper ended itself while the request was in flight (it
        // aborted, faulted, ran out of its CPU time, exited) or refused it
        // (out of memory under its address-space limit): what the body did.
        ownFault,
        // The helper was ended from outside (a kill it did not bring on
        // itself, the machine's OOM killer), missed its wall deadline, or
        // answered out of turn, too much or nonsense: it is retired, and
        // nothing about the body follows from it.
        notItsFault,
        // The helper was ended by a signal before it said it was ready (a
        // kill from outside while it started): the body never reached it.
        killedStarting,
        unavailable,  // no helper could be started
    };
    struct Result {
        Outcome outcome = Outcome::unavailable;
        // For ownFault: the signal that ended the helper, 0 for a refusal,
        // -1 for an exit. Two failures "the same way" have the same value.
        int fault = 0;
    };
    // `frame` is a whole request numbered `number`; `cpuSeconds` the budget
    // it carries. After anything but `answered` the helper is gone.
    Result call(const std::string& frame, uint64_t number, uint32_t cpuSeconds, std::string& answer);

    // Starts the helper now rather than on the first call.
    bool start(bool* killed = nullptr);
    // Whether the helper is still there with nothing unasked-for on its pipe;
    // one that is not is ended.
    bool usable();
    bool running() const { return pid_ > 0; }
    // Whether it has been asked anything since it started.
    bool asked() const { return asked_; }
    pid_t pid() const { return pid_; }
    const IsolatedHTML::Limits& limits() const { return limits_; }
    // Ends the helper.
    void retire() { stop(); }

    // A helper started as every helper is: an empty environment, its end of
    // the pipe as descriptors 0 and 1, /dev/null as 2 and nothing else, its
    // limits set. Nothing when it could not be started or did not say in
    // time that its lockdown is complete: such a helper is killed unasked.
    // `killed` (when given) says whether it was ended by a signal before it
    // said anything, as a helper killed from outside while starting is:
    // worth another try, where one that exited, was late or said its
    // lockdown is incomplete is not.
    struct Started {
        pid_t pid = -1;
        int fd = -1;
        helperlockdown::Applied lockdown;
    };
    static std::optional<Started> spawn(const std::string& program, const IsolatedHTML::Limits& limits,
                                        bool* killed = nullptr);

private:
    void stop();
    // Reaps the helper once it has closed its pipe; says how it ended.
    Result ended(uint32_t cpuSeconds);

    std::string program_;
    IsolatedHTML::Limits limits_;
    pid_t pid_ = -1;
    int fd_ = -1;
    bool asked_ = false;
};

}  // namespace bx
