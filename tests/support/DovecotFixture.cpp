/*
 * Runs a private Dovecot IMAP server for one test. It picks a parent directory, writes a
 * passwd-file and a dovecot.conf into a temp dir, starts dovecot in the foreground, and waits for
 * a greeting that carries this instance's token. The constructor works in a set order: it
 * validates the options, creates the directories, writes the passwd-file, then picks ports, writes
 * the config and tries to start, retrying only when a port was already taken. Whether the test
 * runs as root and whether chroot works decide the mail user, the home paths and several config
 * lines. The seeding helpers each open a fresh plain-IMAP session for one action, while the
 * doveadm helpers run against the same config file.
 */
#include "DovecotFixture.h"
#include "Patience.h"

#include "Ports.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace bx::test {
namespace {

// Dovecot's own list after login, without UIDPLUS (LITERAL+ and MULTIAPPEND
// stay: the seeding helper relies on them).
const char* kCapsWithoutUidplus =
    "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES THREAD=REFS "
    "THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE LIST-EXTENDED "
    "I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH LIST-STATUS BINARY MOVE "
    "SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE LITERAL+ NOTIFY";

// Root without CAP_SYS_CHROOT (some containers) cannot chroot the mail
// processes. BX_DOVECOT_NO_CHROOT=1 forces that path, to test it.
bool canChroot()
{
    // The probe runs once per process. A forked child tries chroot("/") so the parent's own root
    // never changes, and an exit status of 0 means chroot is permitted.
    static const bool can = [] {
        const char* no = std::getenv("BX_DOVECOT_NO_CHROOT");
        if (no != nullptr && std::string(no) == "1") return false;
        pid_t p = ::fork();
        // _exit skips the parent's atexit handlers and stdio flushing, which the child must not
        // run a second time.
        if (p == 0) ::_exit(::chroot("/") == 0 ? 0 : 1);
        int st = 0;
        // A failed fork or waitpid counts as "cannot chroot", so the fixture falls back to the
        // non-chroot setup.
        if (p < 0 || ::waitpid(p, &st, 0) != p) return false;
        return WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }();
    return can;
}

// Can "nobody" reach into dir?
bool traversableByOthers(const fs::path& dir)
{
    // Walks from dir up to the root, and every component needs the others-execute bit. For
    // example, /home/u/tmp under a 0700 /home/u gives false. A failed stat also gives false.
    fs::path p = fs::absolute(dir);
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        // parent_path() of the root is the root itself, so this test is what ends the loop.
        if (p == p.root_path()) return true;
        p = p.parent_path();
    }
}

bool useChroot() { return ::geteuid() == 0 && canChroot(); }

// The checks run in order, and a later one can override an earlier one: /dev/shm first, then the
// length limit (a 61-byte base becomes /tmp), then the traversal check for root without chroot.
fs::path dovecotParent(bool memoryBacked)
{
    fs::path base = TempDir::base();
    if (memoryBacked && ::access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
    // Unix socket paths are limited to 108 bytes; Dovecot puts sockets about
    // 30 bytes deep under base_dir.
    if (base.string().size() > 60) base = "/tmp";
    // Without the chroot, the mail processes ("nobody") need a way in.
    if (::geteuid() == 0 && !useChroot() && !traversableByOthers(base)) base = "/tmp";
    return base;
}

std::string dovecotBinary()
{
    // Returns the first executable candidate. The fallback is returned even when it is missing, so
    // the constructor's access check can report the absence.
    for (const char* p : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return "/usr/sbin/dovecot";
}

std::string doveadmBinary()
{
    for (const char* p : {"/usr/bin/doveadm", "/usr/local/bin/doveadm"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return "/usr/bin/doveadm";
}

struct MailUser {
    std::string name;
    uid_t uid;
    gid_t gid;
};

// As root, mail is owned by "nobody". Otherwise it runs as the current effective user, so no
// privilege switch is needed.
MailUser mailUser(bool root)
{
    if (root) {
        const passwd* pw = ::getpwnam("nobody");
        if (pw == nullptr) throw std::runtime_error("DovecotFixture: no user 'nobody'");
        return {"nobody", pw->pw_uid, pw->pw_gid};
    }
    const passwd* pw = ::getpwuid(::geteuid());
    if (pw == nullptr) throw std::runtime_error("DovecotFixture: current user has no name");
    return {pw->pw_name, pw->pw_uid, pw->pw_gid};
}

void writeText(const fs::path& p, const std::string& text)
{
    // trunc makes a rewrite replace the whole file. A write failure is caught by the stream-state
    // check after the write.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("DovecotFixture: cannot write " + p.string());
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The greeting must carry this instance's token: a port picked at the same
// moment by another test could otherwise answer for a server that failed.
bool greets(uint16_t port, const std::string& token)
{
    // Any exception, such as a refused connection or a timeout, becomes false so that tryStart
    // keeps polling.
    try {
        // A loaded machine may take seconds to fork the login process.
        auto c = RawIMAPClient::plain(port, std::chrono::milliseconds(5000));
        // rfind with position 0 is a prefix test: the line must begin with "* OK" and also contain
        // the token.
        return c.greeting().rfind("* OK", 0) == 0 && c.greeting().find(token) != std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

const std::vector<TestUser>& defaultUsers()
{
    // The list is built once and returned by reference, and DovecotOptions copies it as its
    // default.
    static const std::vector<TestUser> u{users::alice, users::bob, users::carol, users::dana};
    return u;
}

// dir_ reads options_.memoryBacked, which works because options_ is declared, and so initialised,
// before dir_.
DovecotFixture::DovecotFixture(DovecotOptions options)
    : options_(std::move(options)), dir_("bx-dovecot", dovecotParent(options_.memoryBacked)), root_(::geteuid() == 0), chroot_(useChroot())
{
    if (::access(dovecotBinary().c_str(), X_OK) != 0) {
        throw std::runtime_error("DovecotFixture: no dovecot binary (package dovecot-imapd; scripts/deps.sh installs it)");
    }
    if (options_.delimiter != '/' && options_.delimiter != '.') {
        throw std::invalid_argument("DovecotFixture: delimiter must be '/' or '.'");
    }
    MailUser mu = mailUser(root_);
    fs::create_directories(dir() / "mail");
    fs::create_directories(dir() / "run");
    fs::create_directories(dir() / "state");
    ::chmod((dir() / "mail").c_str(), 0755);
    // Mode 0711 lets "nobody" pass through into the mail homes without being able to list the
    // fixture's dir.
    if (root_ && !chroot_) ::chmod(dir().c_str(), 0711);
    writePasswd();

    std::string why;
    // There are at most 8 attempts, and a pair of identical ports uses one up without starting
    // anything. Only "Address already in use" leads to another try; any other failure ends the
    // loop and the constructor throws with the collected log.
    for (int attempt = 0; attempt < 8; ++attempt) {
        imapPort_ = freeLoopbackPort();
        imapsPort_ = freeLoopbackPort();
        if (imapsPort_ == imapPort_) continue;
        writeConfig();
        if (tryStart(why)) return;
        if (why.find("Address already in use") == std::string::npos) break;
    }
    throw std::runtime_error("DovecotFixture: Dovecot did not start: " + why);
}

DovecotFixture::~DovecotFixture() { stop(); }

bool DovecotFixture::running() const { return pid_ > 0 && serverRunning(pid_); }

void DovecotFixture::writePasswd() const
{
    const MailUser mu = mailUser(root_);
    std::string passwd;
    // ':' separates passwd-file fields and a newline ends an entry, so either would corrupt the
    // file. A '/' in a name would also change the home path.
    for (const auto& u : options_.users) {
        if (u.name.find_first_of(":/\n") != std::string::npos ||
            u.password.find_first_of(":\n") != std::string::npos) {
            throw std::invalid_argument("DovecotFixture: user name or password not storable: " + u.name);
        }
        fs::path home = dir() / "mail" / u.name;
        fs::create_directories(home);
        // As root the homes must belong to the mail user, or the "nobody" mail processes could not
        // create their Maildir.
        if (root_ && ::chown(home.c_str(), mu.uid, mu.gid) != 0) {
            throw std::runtime_error("DovecotFixture: chown " + home.string());
        }
        // As root the mail process is chrooted into dir()/mail, so the home
        // is written relative to that root.
        std::string homeField = chroot_ ? "/" + u.name : home.string();
        // Each entry has the form name:{PLAIN}password:uid:gid::home:: and, under chroot, alice's
        // entry ends in ::/alice::.
        passwd += u.name + ":{PLAIN}" + u.password + ":" + std::to_string(mu.uid) + ":" +
                  std::to_string(mu.gid) + "::" + homeField + "::\n";
    }
    writeText(dir() / "passwd", passwd);
    ::chmod((dir() / "passwd").c_str(), 0600);
}

void DovecotFixture::setPassword(const TestUser& user, std::string password)
{
    // options_ is updated too, so any later writePasswd keeps the new password. The probe below
    // logs in with it every 50 ms and rethrows the last login error after 10 s.
    const TestUser changed{user.name, password};
    for (auto& u : options_.users)
        if (u.name == user.name) u.password = password;
    writePasswd();
    // Dovecot looks at a passwd-file again at most once a second: until it
    // has, the old password still works. Returns once the new one does.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            session(changed).logout();
            return;
        } catch (const std::exception&) {
            if (std::chrono::steady_clock::now() > until) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void DovecotFixture::writeConfig() const
{
    MailUser mu = mailUser(root_);
    const std::string d = dir().string();
    const ServerCert& cert = TestCerts::get().server(options_.cert);
    std::ostringstream c;
    // instance_name and login_greeting both carry the token, which is what greets() checks for.
    c << "# Written by the test fixture; run doveadm with -c on this file.\n"
      << "protocols = imap\n"
      << "listen = 127.0.0.1\n"
      << "base_dir = " << d << "/run\n"
      << "state_dir = " << d << "/state\n"
      << "log_path = " << d << "/dovecot.log\n"
      << "info_log_path = " << d << "/dovecot.log\n"
      << "instance_name = " << instanceToken() << "\n"
      << "login_greeting = Brindlebox test server " << instanceToken() << " ready.\n"
      << "ssl = yes\n"
      << "ssl_cert = <" << cert.certFile.string() << "\n"
      << "ssl_key = <" << cert.keyFile.string() << "\n"
      << "ssl_min_protocol = TLSv1.2\n"
      << "disable_plaintext_auth = no\n"
      << "auth_mechanisms = plain login\n"
      << "auth_failure_delay = 0\n"
      << "login_trusted_networks =\n"
      << "mail_fsync = never\n"
      << "mail_max_userip_connections = 200\n"
      << "default_login_user = " << (root_ ? "nobody" : mu.name) << "\n"
      << "default_internal_user = " << (root_ ? "root" : mu.name) << "\n";
    if (!root_) {
        // Sockets of the internal services are chowned to this group.
        const group* gr = ::getgrgid(mu.gid);
        // If the gid has no group entry, its number is written instead.
        c << "default_internal_group = " << (gr != nullptr ? gr->gr_name : std::to_string(mu.gid)) << "\n";
    }
    // The threshold is min(uid, 500), so the mail user's uid is never below it: uid 1000 gives 500
    // and uid 100 gives 100.
    c
      << "first_valid_uid = " << (mu.uid < 500 ? mu.uid : 500) << "\n"
      << "first_valid_gid = 0\n";
    if (chroot_) {
        c << "valid_chroot_dirs = " << d << "/mail\n"
          << "mail_chroot = " << d << "/mail\n";
    }
    // LAYOUT=fs is used only with '/', and the '.' delimiter keeps Maildir++ naming.
    c << "mail_location = maildir:~/Maildir" << (options_.delimiter == '/' ? ":LAYOUT=fs" : "") << "\n"
      << "namespace inbox {\n  inbox = yes\n  separator = " << options_.delimiter << "\n  prefix =\n}\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << d << "/passwd\n}\n"
      << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << d << "/passwd\n}\n"
      << "service imap-login {\n  chroot =\n"
      << "  inet_listener imap {\n    address = 127.0.0.1\n    port = " << imapPort_ << "\n  }\n"
      << "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << imapsPort_ << "\n    ssl = yes\n  }\n"
      << "}\n"
      // No listener for the auth penalty: otherwise every failed login
      // from 127.0.0.1 slows the next logins of every test down by seconds.
      << "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    // Replacing the whole capability list is how UIDPLUS is removed from what the server
    // advertises.
    if (!options_.uidplus) c << "imap_capability = " << kCapsWithoutUidplus << "\n";
    // extraConfig goes last so that its settings override the ones above.
    c << options_.extraConfig << "\n";
    writeText(configFile(), c.str());
}

bool DovecotFixture::tryStart(std::string& why)
{
    std::error_code ec;
    // The old log is removed so that `why` holds only this attempt's output. The error_code
    // absorbs the case where no log exists yet.
    fs::remove(logFile(), ec);
    // -F keeps dovecot in the foreground, so pid_ is the server process itself.
    pid_ = spawnServer({dovecotBinary(), "-c", configFile().string(), "-F"}, dir() / "dovecot.stderr");
    auto deadline = std::chrono::steady_clock::now() + patience();
    // Polls every 5 ms until patience() runs out, and gives up early once the process has exited.
    while (std::chrono::steady_clock::now() < deadline) {
        if (greets(imapPort_, instanceToken())) return true;
        if (!serverRunning(pid_)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The constructor searches this text for "Address already in use" to decide whether to retry.
    why = log() + readText(dir() / "dovecot.stderr");
    stopServer(pid_, std::chrono::milliseconds(0));
    pid_ = -1;
    return false;
}

void DovecotFixture::stop()
{
    // A graceful shutdown costs Dovecot about a second; nothing in a test
    // needs it (mail is written through to the page cache either way).
    if (pid_ > 0) stopServer(pid_, std::chrono::milliseconds(0));
    // Resetting pid_ makes a second stop() do nothing.
    pid_ = -1;
}

void DovecotFixture::start()
{
    // Reuses the config and ports that were already written, so the server restarts with the same
    // mail.
    if (running()) return;
    std::string why;
    if (!tryStart(why)) throw std::runtime_error("DovecotFixture: restart failed: " + why);
}

// For a dir named "bx-dovecot-X" the token is "bx-X".
std::string DovecotFixture::instanceToken() const
{
    // Unique among live fixtures: the temp dir's random suffix.
    return "bx-" + dir().filename().string().substr(std::string("bx-dovecot-").size());
}

// With '.' as the delimiter, path({"Archive","2024"}) gives "Archive.2024", and an empty list
// gives "".
std::string DovecotFixture::path(std::initializer_list<std::string_view> parts) const
{
    std::string out;
    for (auto p : parts) {
        if (!out.empty()) out += options_.delimiter;
        out += p;
    }
    return out;
}

fs::path DovecotFixture::maildir(const TestUser& user) const { return dir() / "mail" / user.name / "Maildir"; }

std::string DovecotFixture::log() const { return readText(logFile()); }

CommandResult DovecotFixture::doveadm(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{doveadmBinary(), "-c", configFile().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

std::string DovecotFixture::doveadmOrThrow(const std::vector<std::string>& args) const
{
    CommandResult r = doveadm(args);
    // The exception message holds the arguments, the exit code, then stderr followed by stdout.
    if (!r.ok()) {
        std::string cmd;
        for (const auto& a : args) cmd += " " + a;
        throw std::runtime_error("doveadm" + cmd + " exited with " + std::to_string(r.exitCode) + ": " + r.err +
                                 r.out);
    }
    return r.out;
}

RawIMAPClient DovecotFixture::session(const TestUser& user) const
{
    RawIMAPClient c = RawIMAPClient::plain(imapPort_);
    c.login(user.name, user.password);
    return c;
}

void DovecotFixture::createMailbox(const TestUser& user, std::string_view mailbox) const
{
    // Each helper holds one connection only for a single action, so no server state carries over
    // between calls.
    auto c = session(user);
    c.createMailbox(mailbox);
    c.logout();
}

void DovecotFixture::expunge(const TestUser& user, std::string_view mailbox, const std::vector<uint32_t>& uids) const
{
    auto c = session(user);
    c.expunge(mailbox, uids);
    c.logout();
}

std::vector<uint32_t> DovecotFixture::append(const TestUser& user, std::string_view mailbox,
                                             const std::vector<SeedMessage>& messages) const
{
    auto c = session(user);
    auto uids = c.append(mailbox, messages);
    c.logout();
    return uids;
}

std::vector<uint32_t> DovecotFixture::uids(const TestUser& user, std::string_view mailbox) const
{
    auto c = session(user);
    auto out = c.uids(mailbox);
    c.logout();
    return out;
}

std::string DovecotFixture::fetchRaw(const TestUser& user, std::string_view mailbox, uint32_t uid) const
{
    auto c = session(user);
    auto out = c.fetchRaw(mailbox, uid);
    c.logout();
    return out;
}

uint32_t DovecotFixture::uidValidity(const TestUser& user, std::string_view mailbox) const
{
    auto c = session(user);
    auto out = c.uidValidity(mailbox);
    c.logout();
    return out;
}

void DovecotFixture::setUidValidity(const TestUser& user, std::string_view mailbox, uint32_t validity) const
{
    // UIDVALIDITY has no IMAP command to set it, so this goes through doveadm instead.
    doveadmOrThrow({"mailbox", "update", "--uid-validity", std::to_string(validity), "-u", user.name,
                    std::string(mailbox)});
}

}  // namespace bx::test
