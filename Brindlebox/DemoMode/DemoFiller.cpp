/*
 * Builds a demo mailbox, about fifteen years of messages for a "Personal" and a "Studio" account.
 * The messages come from the demo owner and party lists, with counts and senders drawn from a
 * local random generator. messages() walks month by month, decides how many messages each account
 * gets, picks sender, folder and subject for each, and returns them all sorted by date. Msg::eml
 * then renders one message as raw RFC 822 text, with headers derived from its fields and the
 * helpers in this file.
 */
#include "DemoMode/DemoFiller.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <QLocale>
#include <QTimeZone>

#include "DemoMode/DemoOwner.h"

namespace bx {

namespace demo {

namespace {
// Used as the domain when an address gives no usable text.
constexpr const char* kFallbackDomain = "mail.invalid";
// The account's own provider's receiving servers, the only ones it believes.
constexpr const char* kFillerReceiverStudio = "mx1.messagingengine.com";
constexpr const char* kFillerReceiverPersonal = "mx1.mail.me.com";
}  // namespace

// For example, an offset of −18000 s gives 300 minutes, written "-0500", and +19800 s gives
// "+0530". The C locale keeps day and month names in English, whatever the user's locale.
std::string rfc822Date(const QDateTime& date) {
    const QDateTime local = date.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int mag = std::abs(offset) / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(mag / 60, 2, 10, QLatin1Char('0'))
                             .arg(mag % 60, 2, 10, QLatin1Char('0'));
    return (QLocale::c().toString(local, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + zone).toStdString();
}

std::string senderDomain(const std::string& email) {
    std::string last;
    std::size_t start = 0;
    while (start <= email.size()) {
        const std::size_t at = email.find('@', start);
        const std::size_t end = at == std::string::npos ? email.size() : at;
        if (end > start) last = email.substr(start, end - start);
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return last.empty() ? kFallbackDomain : last;
}

// std::hash can differ between standard libraries, so IDs derived from it are stable only within
// one build.
std::uint64_t textHash(const std::string& text) { return std::hash<std::string>{}(text); }

}  // namespace demo

// Adds a fixed increment to the state, then scrambles a copy with two xor-shift-multiply rounds
// and a final xor-shift. Each output depends only on the state.
std::uint64_t DemoFiller::Rng::next() {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

const std::vector<std::string>& DemoFiller::bodies() {
    static const std::vector<std::string> rows = {
        "Short note to say thanks — talk soon.",
        "Here’s the update I promised. Let me know what you think.",
        "Sending this over before I forget. No rush.",
        "Quick question when you have a minute.",
        "All sorted on our side. Have a lovely weekend!",
        "Attached the details below, as discussed.",
    };
    return rows;
}

const std::vector<std::string>& DemoFiller::eventSubjects() {
    static const std::vector<std::string> rows = {"Seating plan v", "Menu tasting", "Flowers — final", "RSVP list",
                                                  "Speech draft"};
    return rows;
}

const char* DemoFiller::teaser() { return "This week: small rituals, good bread and a reader’s letter."; }

std::vector<DemoFiller::Msg> DemoFiller::messages(const QDateTime& nowIn) {
    using demo::Owner;
    const QDateTime now = nowIn.toLocalTime();
    const int Y = now.date().year();
    // The timeline starts in February, fifteen years back, and stops 40 days before now.
    const int S = Y - 15;
    const QDateTime end = now.addDays(-40);
    Rng rng;
    std::vector<Msg> out;

    const auto& personal = demo::personalParties();
    const auto& letters = demo::newsletterParties();
    const auto& studio = demo::studioParties();
    // Assumes the personal list holds at least three parties. Sent personal replies go only to
    // these three.
    const std::vector<demo::Party> firstThree(personal.begin(), personal.begin() + 3);

    auto timeIn = [&](const QDateTime& month) {
        // Adds between 60 and 38939 minutes, that is one hour to about 27 days, so a message
        // always falls inside its month, even a 28-day February.
        return month.addSecs(static_cast<qint64>(rng.next() % 38880 + 60) * 60);
    };

    for (QDateTime M(QDate(S, 2, 1), QTime(0, 0)); M < end; M = M.addMonths(1)) {
        const int y = M.date().year();
        const int m = M.date().month();
        // f grows from 0 in the first year to nearly 1 in the last, so monthly volume rises over
        // the years.
        const double f = double(y - S) / 15.0;
        const bool eventMonth = y == Y - 7 && m >= 4 && m <= 6;

        // Personal messages per month are floor(f·9+2) plus 0 to 3. For example, f = 0.4 gives 5
        // to 8, and June or December add 3. Because f ≥ 0, the July −2 never goes below zero.
        long P = static_cast<long>(f * 9 + 2) + static_cast<long>(rng.next() % 4);
        if (m == 6 || m == 12) P += 3;
        if (eventMonth)
            P += 18;
        else if (y == Y - 5 && m == 9)
            P += 14;
        else if (m == 7)
            P -= 2;

        long T = 0;
        // Studio mail exists only in the last ten years. There f ≥ 0.4, so even July's −4 leaves
        // at least one message.
        if (y >= Y - 9) {
            T = static_cast<long>(f * 7 + 3) + static_cast<long>(rng.next() % 5);
            if (m == 7) T -= 4;
        }

        for (long i = 0; i < P; ++i) {
            Msg msg;
            msg.account = "Personal";
            // Draws 0 to 9: 0 and 1 make a newsletter (20%), 2 makes a sent reply (10%), and 3 to
            // 9 make received personal mail (70%).
            const std::uint64_t k = rng.next() % 10;
            if (k <= 1) {
                const auto& row = rng.pick(letters);
                msg.folder = "INBOX";
                msg.fromName = row.name;
                msg.fromEmail = row.email;
                msg.to = Owner::personal;
                msg.subject = rng.pick(row.subjects);
                msg.body = teaser();
                msg.newsletter = true;
            } else if (k == 2) {
                const auto& row = rng.pick(firstThree);
                msg.folder = "Sent";
                msg.fromName = Owner::name;
                msg.fromEmail = Owner::personal;
                msg.to = row.name;
                msg.subject = "Re: " + rng.pick(row.subjects);
                msg.body = rng.pick(bodies());
            } else {
                const auto& row = rng.pick(personal);
                msg.folder = "INBOX";
                msg.fromName = row.name;
                msg.fromEmail = row.email;
                msg.to = Owner::personal;
                bool eventSubject = false;
                // In the event months, half of the received personal mail gets an event subject.
                if (eventMonth && rng.next() % 2 == 0) {
                    const std::uint64_t n = rng.next() % 6 + 2;
                    const std::string& pick = rng.pick(eventSubjects());
                    // Only when the picked entry is the list's first one, compared by address, is
                    // the number from 2 to 7 appended, giving for example "Seating plan v4".
                    msg.subject = &pick == &eventSubjects().front() ? pick + std::to_string(n) : pick;
                    eventSubject = true;
                }
                if (!eventSubject) msg.subject = rng.pick(row.subjects);
                msg.body = rng.pick(bodies());
            }
            msg.date = timeIn(M);
            out.push_back(std::move(msg));
        }
        for (long i = 0; i < T; ++i) {
            Msg msg;
            msg.account = "Studio";
            const auto& row = rng.pick(studio);
            const std::uint64_t c = rng.next();
            const std::string subject = rng.pick(row.subjects);
            msg.body = rng.pick(bodies());
            // One Studio message in five, on average, is the owner's sent reply.
            if (c % 5 == 0) {
                msg.folder = "Sent";
                msg.fromName = Owner::name;
                msg.fromEmail = Owner::studio;
                msg.to = row.name;
                msg.subject = "Re: " + subject;
            } else {
                msg.folder = "INBOX";
                msg.fromName = row.name;
                msg.fromEmail = row.email;
                msg.to = Owner::studio;
                msg.subject = subject;
            }
            msg.date = timeIn(M);
            out.push_back(std::move(msg));
        }
    }
    // A stable sort keeps messages with equal times in the order they were generated.
    std::stable_sort(out.begin(), out.end(), [](const Msg& a, const Msg& b) { return a.date < b.date; });
    return out;
}

QByteArray DemoFiller::Msg::eml() const {
    // The sender's domain feeds the authentication results, the Message-ID and the newsletter
    // image host.
    const std::string domain = demo::senderDomain(fromEmail);
    const std::uint64_t h = demo::textHash(subject);
    // The authentication line names the receiving server chosen by account, and reports SPF, DKIM
    // and DMARC passing for the sender's domain.
    std::vector<std::string> lines = {
        std::string("Authentication-Results: ") +
            (account == "Studio" ? demo::kFillerReceiverStudio : demo::kFillerReceiverPersonal) +
            "; spf=pass smtp.mailfrom=" + domain +
            "; dkim=pass header.d=" + domain + "; dmarc=pass header.from=" + domain,
        "From: " + fromName + " <" + fromEmail + ">",
        "To: " + to,
        "Subject: " + subject,
        "Date: " + demo::rfc822Date(date),
        "Message-ID: <" + std::to_string(date.toSecsSinceEpoch()) + "." + std::to_string(h % 99999) + "@" + domain +
            ">",
        "MIME-Version: 1.0",
    };
    std::string text;
    // Newsletters are HTML with a 1×1 image on the sender's domain; everything else is plain 8-bit
    // text.
    if (newsletter) {
        lines.push_back("Content-Type: text/html; charset=utf-8");
        text = "<html><body style=\"font:15px/1.6 Georgia,serif;color:#2b2b2b;max-width:560px\"><h2>" + subject +
               "</h2><p>" + body + "</p><img src=\"https://" + domain + "/i/open.gif?u=" + std::to_string(h % 9999) +
               "\" width=\"1\" height=\"1\" alt=\"\"></body></html>";
    } else {
        lines.push_back("Content-Type: text/plain; charset=utf-8");
        lines.push_back("Content-Transfer-Encoding: 8bit");
        text = body;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Header lines are joined with CRLF. The blank line that follows ends the headers before
        // the body.
        if (i) out += "\r\n";
        out += lines[i];
    }
    out += "\r\n\r\n" + text + "\r\n";
    return QByteArray::fromStdString(out);
}

}  // namespace bx
