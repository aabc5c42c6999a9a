/*
 * Tries five sources in a fixed order and returns the first address one of them yields: two SRV
 * lookups whose record names the server directly, then three rounds in which candidate hosts are
 * asked for the address. resolveDomain sets the domain that connectsInside compares against and
 * clears firstOutside, so the steps depend on it having run first. A step reports a miss by
 * returning false, which moves the search on; a declined host surfaces as an exception only after
 * all five have missed. Network failures of a candidate end in doAutoDiscover, while refused
 * credentials leave the search at once.
 */
#include "webdav/KXSyncKestrixAutoconfig.h"

#include <cctype>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/RVURI.h"
#include "corelib/net/RVDNSLookup.h"
#include "webdav/KXServerAddress.h"
#include "webdav/KXServerExceptions.h"

namespace kx {

namespace {

constexpr const char* kNotAnEmail = "Username is not an valid email.";
constexpr const char* kSecureCalDav = "_caldavs._tcp.";
constexpr const char* kPlainCalDav = "_caldav._tcp.";
constexpr const char* kAutodiscoverService = "_autodiscover._tcp.";
constexpr const char* kAutodiscoverHost = "autodiscover.";
constexpr size_t kEmailParts = 2;

// Lower case, without one trailing dot: "EXAMPLE.org." and "example.org" name the same host.
std::string canonicalHost(const std::string& host) {
    std::string out = host;
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char holding a non-ASCII byte may have.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// An https attempt that never reached the host may be repeated over http; after any answer, or a
// TLS or certificate failure, the host has shown it speaks https and gets nothing in plain text.
bool reachedNoHost(const rv::RVNetworkException& e) {
    return e.getCode() == KXWebDavMetadata::kConnectFailure || e.getCode() == KXWebDavMetadata::kLookupFailure;
}

}  // namespace

KXSyncKestrixAutoconfig::KXSyncKestrixAutoconfig()
    : KXSyncKestrixAutoconfig(std::string(), metadataCall(KXWebDavMetadata::Timeouts())) {}

KXSyncKestrixAutoconfig::KXSyncKestrixAutoconfig(std::string nameServer, AutodiscoverCall call)
    : nameServer(std::move(nameServer)), call(std::move(call)) {}

KXSyncKestrixAutoconfig::AutodiscoverCall KXSyncKestrixAutoconfig::metadataCall(
    const KXWebDavMetadata::Timeouts& timeouts) {
    // The time-outs are captured by value, so the returned call stays usable after the argument is
    // gone; the default constructor passes a temporary.
    return [timeouts](const std::string& address, const std::string& user, const std::string& storedPassword) {
        return KXWebDavMetadata::autodiscover(address, user, storedPassword, timeouts);
    };
}

bool KXSyncKestrixAutoconfig::isInsideDomain(const std::string& host, const std::string& domain) {
    const std::string name = canonicalHost(host);
    const std::string base = canonicalHost(domain);
    // Two empty names would compare equal, so without this test an empty host would count as
    // inside a domain not yet set.
    if (name.empty() || base.empty())
        return false;
    if (name == base)
        return true;
    // The size test comes first to keep the subtractions from wrapping. The character before the
    // suffix must be a dot: in "mail.example.org" index 16 - 11 - 1 = 4 is one, while in
    // "badexample.org" index 2 is "d", so that host is outside.
    return name.size() > base.size() && name.compare(name.size() - base.size(), base.size(), base) == 0 &&
           name[name.size() - base.size() - 1] == '.';
}

bool KXSyncKestrixAutoconfig::connectsInside(const std::string& address) const {
    KXServerAddress target;
    // An address that cannot be parsed counts as outside and is declined like a foreign host.
    return KXServerAddress::parse(address, target) && isInsideDomain(target.host, domain);
}

bool KXSyncKestrixAutoconfig::isUsableTarget(const std::string& target) {
    if (KXServerAddress::isHostName(target))
        return true;
    RV_LOG_ERROR("Discovery does not use the DNS target {0}: it is no host name\n", target);
    return false;
}

void KXSyncKestrixAutoconfig::declineOutside(const std::string& address) {
    RV_LOG_ERROR("Discovery does not use {0}: it lies outside the domain {1}\n", address, domain);
    // Later addresses are only logged, so the exception names the candidate of the earliest, most
    // preferred step.
    if (firstOutside.empty())
        firstOutside = address;
}

std::string KXSyncKestrixAutoconfig::resolveDomain(const std::string& email, const std::string& storedPassword) {
    std::string domainPart;
    const size_t parts = rv::RVString::split(email, "@", [&domainPart, index = size_t{0}](const std::string& part) mutable {
        if (++index == kEmailParts)
            domainPart = part;
    });
    if (parts != kEmailParts)
        throw rv::RVInvalidCredentialsException(kNotAnEmail, 0);
    domain = domainPart;
    // Without this, a host declined in an earlier run on the same object could be reported for
    // this address.
    firstOutside.clear();

    std::string result;
    // An SRV record carries a host and port but no scheme, so the scheme follows from which
    // service name was asked.
    if (doSRV(kSecureCalDav + domain, "https", result))
        return result;
    if (doSRV(kPlainCalDav + domain, "http", result))
        return result;
    if (doAutoDiscoverSRV(kAutodiscoverService + domain, email, storedPassword, result))
        return result;
    if (doAutoDiscoverA(kAutodiscoverHost + domain, email, storedPassword, result))
        return result;
    if (doAutoDiscoverA(domain, email, storedPassword, result))
        return result;
    if (!firstOutside.empty())
        throw KXOutsideDomainException(
            rv::RVString::format("The server {0} found for {1} lies outside its domain", firstOutside, domain),
            firstOutside);
    return std::string();
}

bool KXSyncKestrixAutoconfig::doSRV(const std::string& name, const std::string& scheme, std::string& result) {
    const rv::net::RVDNSLookupResult answer = rv::net::RVDNSLookup(rv::net::RVDNSLookup::SRV, name, nameServer).lookup();
    if (answer.serviceRecords.empty())
        return false;
    // The front record alone decides this step; doAutoDiscoverSRV, by contrast, goes through the
    // whole answer.
    const rv::net::RVDNSServiceRecord& record = answer.serviceRecords.front();
    if (record.target().empty())  // "." : the domain offers no such service
        return false;
    if (!isUsableTarget(record.target()))
        return false;
    rv::RVURI uri;
    uri.setScheme(scheme);
    uri.setHost(record.target());
    uri.setPort(record.port());
    const std::string address = uri.toString();
    if (!connectsInside(address)) {
        declineOutside(address);
        return false;
    }
    result = address;
    return true;
}

bool KXSyncKestrixAutoconfig::doAutoDiscoverSRV(const std::string& name, const std::string& email,
                                                const std::string& storedPassword, std::string& result) {
    const rv::net::RVDNSLookupResult answer = rv::net::RVDNSLookup(rv::net::RVDNSLookup::SRV, name, nameServer).lookup();
    for (const rv::net::RVDNSServiceRecord& record : answer.serviceRecords) {
        if (record.target().empty() || !isUsableTarget(record.target()))
            continue;
        const std::string host = rv::RVString::format("{0}:{1}", record.target(), record.port());
        // The scheme is added for the check only; doAutoDiscover takes the bare host and port and
        // puts https or http in front itself.
        if (!connectsInside("https://" + host)) {
            declineOutside(host);
            continue;
        }
        if (doAutoDiscover(host, email, storedPassword, result))
            return true;
    }
    return false;
}

bool KXSyncKestrixAutoconfig::doAutoDiscoverA(const std::string& name, const std::string& email,
                                              const std::string& storedPassword, std::string& result) {
    // The lookup only tells whether the name exists. Its addresses are not used: the request goes
    // to the name.
    const rv::net::RVDNSLookupResult answer = rv::net::RVDNSLookup(rv::net::RVDNSLookup::A, name, nameServer).lookup();
    if (answer.hostAddressRecords.empty())
        return false;
    return doAutoDiscover(name, email, storedPassword, result);
}

bool KXSyncKestrixAutoconfig::doAutoDiscover(const std::string& host, const std::string& email,
                                             const std::string& storedPassword, std::string& result) {
    std::string answer;
    try {
        answer = call("https://" + host, email, storedPassword);
    } catch (const rv::RVNetworkException& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.message());
        // Falling through leaves the answer empty, which leads into the http attempt below;
        // returning gives up this candidate and lets the caller try the next.
        if (!reachedNoHost(e))
            return false;
    }
    if (answer.empty()) {
        try {
            answer = call("http://" + host, email, storedPassword);
        } catch (const rv::RVNetworkException& e) {
            RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.message());
        }
        // Anyone on the way may have written a plain answer: it must not choose a host outside the
        // domain, where the password would go next.
        if (!answer.empty() && !connectsInside(answer)) {
            declineOutside(answer);
            // Clearing the answer turns the declined address into a miss, so the search continues.
            answer.clear();
        }
    }
    result = answer;
    return !result.empty();
}

}  // namespace kx
