/*
 * Holds the built-in account presets for the setup screen and derives from them whose
 * authentication results each account trusts. all() builds the table once, and named() and needs()
 * read it by id, falling back to the last entry, the custom one. trustFor() picks an account's
 * preset by its provider id and passes that preset's trust, with the account's own host, to
 * AuthservTrust::forAccount. trustByFolder() does this for each vault folder and drops the trust
 * where accounts sharing a folder disagree.
 */
#include "Store/ProviderPreset.h"

#include <QHashFunctions>

#include <set>

namespace bx {

const std::vector<ProviderPreset>& ProviderPreset::all() {
  // A function-local static, built once on the first call (thread-safe since C++11) and kept until
  // program exit, so callers may hold references into it. Each entry lists id, name, symbol, host,
  // port, steps, help URL, note and trust; an entry that omits the trust gets a
  // default-constructed one.
  static const std::vector<ProviderPreset> presets{
      {QStringLiteral("gmail"), QStringLiteral("Gmail"), QStringLiteral("envelope.fill"),
       QStringLiteral("imap.gmail.com"), 993,
       {QStringLiteral("Turn on 2-Step Verification for your Google Account (app passwords need it)."),
        QStringLiteral("Open Google Account › Security › App passwords (or use the button below)."),
        QStringLiteral("Type “Brindlebox” as the app name and click Create."),
        QStringLiteral("Copy the 16-letter password Google shows and paste it here. Spaces don’t matter.")},
       QUrl(QStringLiteral("https://myaccount.google.com/apppasswords")),
       QStringLiteral("Gmail labels appear as folders. “[Gmail]/All Mail” holds every message once, so backing "
                      "up just that folder avoids duplicates."),
       AuthservTrust{{"mx.google.com"}, {}, false, false}},
      {QStringLiteral("icloud"), QStringLiteral("iCloud Mail"), QStringLiteral("icloud.fill"),
       QStringLiteral("imap.mail.me.com"), 993,
       {QStringLiteral("Sign in to your Apple Account on the web (two-factor authentication must be on)."),
        QStringLiteral("Go to Sign-In and Security › App-Specific Passwords."),
        QStringLiteral("Click the + button, name it “Brindlebox” and confirm."),
        QStringLiteral("Paste the password here (four groups of four letters joined by hyphens), with your "
                       "full iCloud address as the user name.")},
       QUrl(QStringLiteral("https://account.apple.com/account/manage")), std::nullopt,
       // One field per method, each under its own id.
       AuthservTrust{{"dmarc.icloud.com", "dkim-verifier.icloud.com", "spf.icloud.com", "bimi.icloud.com"}, {}, false,
                     true}},
      {QStringLiteral("yahoo"), QStringLiteral("Yahoo Mail"), QStringLiteral("y.circle.fill"),
       QStringLiteral("imap.mail.yahoo.com"), 993,
       {QStringLiteral("Open Yahoo Account Info › Account Security."),
        QStringLiteral("Choose “Generate app password” (sometimes under “Other ways to sign in”)."),
        QStringLiteral("Name it “Brindlebox” and click Generate."),
        QStringLiteral("Paste the password here, with your full Yahoo address as the user name.")},
       QUrl(QStringLiteral("https://login.yahoo.com/account/security")), std::nullopt,
       // Each receiving host writes its own name ("atlas-….mail-production.yahoo.com").
       AuthservTrust{{}, {"yahoo.com"}, false, false}},
      {QStringLiteral("fastmail"), QStringLiteral("Fastmail"), QStringLiteral("bolt.fill"),
       QStringLiteral("imap.fastmail.com"), 993,
       {QStringLiteral("In Fastmail open Settings › Privacy & Security › Manage app passwords and access."),
        QStringLiteral("Click “New app password”, name it “Brindlebox”."),
        QStringLiteral("Give it access to “Mail (IMAP/POP/SMTP)” — read access is enough."),
        QStringLiteral("Paste the password here with your Fastmail address as the user name.")},
       QUrl(QStringLiteral("https://app.fastmail.com/settings/security/apppasswords")), std::nullopt,
       // Its MX hosts ("mx3.messagingengine.com") write their own names.
       AuthservTrust{{}, {"messagingengine.com"}, false, false}},
      {QStringLiteral("outlook"), QStringLiteral("Outlook"), QStringLiteral("envelope.badge.fill"),
       QStringLiteral("outlook.office365.com"), 993,
       {QStringLiteral("Turn on two-step verification in your Microsoft account’s security settings."),
        QStringLiteral("Under Advanced security options › App passwords, create a new app password."),
        QStringLiteral("Paste the password here, with your full Outlook or Hotmail address as the user name.")},
       QUrl(QStringLiteral("https://account.microsoft.com/security")),
       QStringLiteral("Microsoft is phasing out password sign-in for IMAP. If your account refuses the app "
                      "password it needs modern (OAuth) sign-in, which Brindlebox doesn’t support yet."),
       // Its receiving servers write the field with no authserv-id.
       AuthservTrust{{}, {}, true, false}},
      {QStringLiteral("custom"), QStringLiteral("Other IMAP"), QStringLiteral("server.rack"), QString(), 993,
       {QStringLiteral("Look up your provider’s IMAP server name in its help pages; it is often your mail "
                       "domain with “imap.” in front."),
        QStringLiteral("If your provider offers app passwords, create one for Brindlebox; otherwise use your "
                       "normal mail password."),
        QStringLiteral("Brindlebox always connects with TLS (port 993).")},
       std::nullopt, std::nullopt},
  };
  return presets;
}

const ProviderPreset& ProviderPreset::named(const QString& id) {
  // A linear search over the six entries. The ids are distinct, so the first match is the only
  // match.
  for (const auto& p : all())
    if (p.id == id) return p;
  // Any unknown id, the empty id included, gets the last entry, the custom "Other IMAP" preset.
  // This relies on that preset staying last in the table.
  return all().back();
}

// Ids not listed here, the custom one and any unknown, get the generic server-and-password text.
QString ProviderPreset::needs() const {
  if (id == QLatin1String("gmail")) return QStringLiteral("App password · needs 2-Step Verification");
  if (id == QLatin1String("icloud")) return QStringLiteral("App-specific password · needs two-factor");
  if (id == QLatin1String("yahoo")) return QStringLiteral("App password from Account Security");
  if (id == QLatin1String("fastmail")) return QStringLiteral("App password with IMAP access");
  if (id == QLatin1String("outlook")) return QStringLiteral("App password · two-step verification");
  return QStringLiteral("Server name + password · TLS on 993");
}

AuthservTrust ProviderPreset::trustFor(const MailAccount& account) {
  // An account of no known preset has only its own host to go by.
  AuthservTrust own;
  // There is no break because at most one preset can match. The custom preset carries a default
  // trust, so matching it gives the same `own` as matching nothing.
  for (const auto& p : all())
    if (p.id.toStdString() == account.provider) own = p.authserv;
  // The account's host always goes along, whether or not a preset matched.
  return AuthservTrust::forAccount(std::move(own), account.server.host);
}

AuthservTrustByFolder ProviderPreset::trustByFolder(const std::vector<MailAccount>& accounts) {
  AuthservTrustByFolder out;
  std::set<std::string> shared;
  // Accounts with equal directoryName() share one vault folder and so one entry. try_emplace keeps
  // the first account's trust, and each later account is compared with it.
  for (const auto& account : accounts) {
    const std::string folder = account.directoryName();
    AuthservTrust trust = trustFor(account);
    const auto [it, added] = out.try_emplace(folder, trust);
    // For example, a Gmail and a Fastmail account filed under one folder have unequal trusts, so
    // that folder is marked. Accounts with equal trust leave the entry as it is.
    if (!added && !(it->second == trust)) shared.insert(folder);
  }
  // This runs after the loop, so a later account that agrees with the first cannot undo a mark. A
  // folder of disagreeing accounts gets a default AuthservTrust instead of either account's.
  for (const auto& folder : shared) out[folder] = AuthservTrust();
  return out;
}

// Combines every field except `authserv`, so presets that differ only in trust hash alike. An
// absent help URL or note hashes as an empty string, the same as a present empty one.
size_t qHash(const ProviderPreset& p, size_t seed) {
  QtPrivate::QHashCombine combine;
  seed = combine(seed, p.id);
  seed = combine(seed, p.name);
  seed = combine(seed, p.symbol);
  seed = combine(seed, p.host);
  seed = combine(seed, p.port);
  seed = combine(seed, p.steps);
  seed = combine(seed, p.helpURL ? p.helpURL->toString() : QString());
  seed = combine(seed, p.note ? *p.note : QString());
  return seed;
}

}  // namespace bx
