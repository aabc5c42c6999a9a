// Finds the server of an e-mail address from its domain: DNS SRV records of secure and plain CalDAV,
// then autodiscover candidates from SRV and address records, each asked over https and, only when
// https got no connection or no DAV entry, over http. A host outside the address's domain (and its
// subdomains) is never used on the word of a DNS answer or of an autodiscover answer read over plain
// http: nothing is sent there, and when nothing inside the domain answers,
// kx::KXOutsideDomainException names it. What counts is the host the built address connects to, and
// a DNS target that is no plain host name is not used at all. Runs on the caller's thread and blocks
// on DNS and HTTP; one instance per discovery, one thread at a time.
#pragma once

#include <functional>
#include <string>

#include "webdav/KXWebDavMetadata.h"

namespace kx {

class KXSyncKestrixAutoconfig {
public:
    // Asks one address (with scheme) for the account's DAV address, as KXWebDavMetadata::autodiscover.
    using AutodiscoverCall = std::function<std::string(const std::string& address, const std::string& user,
                                                       const std::string& storedPassword)>;

    // The system resolver and KXWebDavMetadata::autodiscover with its default time-outs.
    KXSyncKestrixAutoconfig();
    // `nameServer` ("a.b.c.d" or "a.b.c.d:port", empty: the system resolver) answers the DNS
    // questions; `call` asks each autodiscover address.
    KXSyncKestrixAutoconfig(std::string nameServer, AutodiscoverCall call);

    // KXWebDavMetadata::autodiscover with these time-outs.
    static AutodiscoverCall metadataCall(const KXWebDavMetadata::Timeouts& timeouts);

    // The server address, or the empty text when nothing was found. Throws
    // rv::RVInvalidCredentialsException for an address without exactly one "@" (before any DNS
    // question) and when an autodiscover answer refuses the credentials, and KXOutsideDomainException
    // when only hosts outside the domain were found.
    std::string resolveDomain(const std::string& email, const std::string& storedPassword);

    // The steps; each is given an empty result and returns true exactly when it leaves an address in
    // it. Hosts are checked against the domain of the last resolveDomain (none before: all outside).
    [[nodiscard]] bool doSRV(const std::string& name, const std::string& scheme, std::string& result);
    [[nodiscard]] bool doAutoDiscoverSRV(const std::string& name, const std::string& email,
                                         const std::string& storedPassword, std::string& result);
    [[nodiscard]] bool doAutoDiscoverA(const std::string& name, const std::string& email,
                                       const std::string& storedPassword, std::string& result);
    [[nodiscard]] bool doAutoDiscover(const std::string& host, const std::string& email,
                                      const std::string& storedPassword, std::string& result);

    // True when `host` is the domain or one of its subdomains, both without case and trailing dot.
    static bool isInsideDomain(const std::string& host, const std::string& domain);

private:
    // True when the host that `address` connects to (as the session will parse it) lies inside the
    // domain.
    bool connectsInside(const std::string& address) const;
    // A DNS answer's target is used only when it is a host name (a log line otherwise): a byte
    // such as "/" or "#" would end the host part of the address built around it.
    static bool isUsableTarget(const std::string& target);
    // Remembers the first address a step declined for lying outside the domain.
    void declineOutside(const std::string& address);

    std::string nameServer;
    AutodiscoverCall call;
    std::string domain;
    std::string firstOutside;
};

}  // namespace kx
