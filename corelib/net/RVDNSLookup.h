// A small synchronous DNS client over the system resolver: one lookup asks for one record type of one
// name and returns every answer record it can use, SRV records ordered for use. Failures never throw;
// they are reported in the result's status and message. The answer is untrusted network input: it is
// parsed with bounds checks and nothing outside the received bytes is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/net/RVIPAddress.h"

namespace rv::net {

class RVDNSDomainNameRecord {
public:
    RVDNSDomainNameRecord() = default;
    RVDNSDomainNameRecord(std::string name, std::string value, uint32_t ttl)
        : name_(std::move(name)), value_(std::move(value)), ttl_(ttl) {}
    std::string name() const { return name_; }
    std::string value() const { return value_; }
    uint32_t timeToLive() const { return ttl_; }

private:
    std::string name_;
    std::string value_;
    uint32_t ttl_ = 0;
};

class RVDNSHostAddressRecord {
public:
    RVDNSHostAddressRecord() = default;
    RVDNSHostAddressRecord(std::string name, const RVIPAddress& value, uint32_t ttl)
        : name_(std::move(name)), value_(value), ttl_(ttl) {}
    std::string name() const { return name_; }
    RVIPAddress value() const { return value_; }
    uint32_t timeToLive() const { return ttl_; }

private:
    std::string name_;
    RVIPAddress value_;
    uint32_t ttl_ = 0;
};

class RVDNSMailExchangeRecord {
public:
    RVDNSMailExchangeRecord() = default;
    RVDNSMailExchangeRecord(std::string exchange, std::string name, uint32_t ttl, uint16_t preference)
        : exchange_(std::move(exchange)), name_(std::move(name)), ttl_(ttl), preference_(preference) {}
    std::string exchange() const { return exchange_; }
    std::string name() const { return name_; }
    uint32_t timeToLive() const { return ttl_; }
    uint16_t preference() const { return preference_; }

private:
    std::string exchange_;
    std::string name_;
    uint32_t ttl_ = 0;
    uint16_t preference_ = 0;
};

class RVDNSServiceRecord {
public:
    RVDNSServiceRecord() = default;
    RVDNSServiceRecord(std::string name, std::string target, uint32_t ttl, uint16_t port, uint16_t priority,
                       uint16_t weight)
        : name_(std::move(name)), target_(std::move(target)), ttl_(ttl), port_(port), priority_(priority),
          weight_(weight) {}
    std::string name() const { return name_; }
    std::string target() const { return target_; }
    uint32_t timeToLive() const { return ttl_; }
    uint16_t port() const { return port_; }
    uint16_t priority() const { return priority_; }
    uint16_t weight() const { return weight_; }

private:
    std::string name_;
    std::string target_;
    uint32_t ttl_ = 0;
    uint16_t port_ = 0;
    uint16_t priority_ = 0;
    uint16_t weight_ = 0;
};

class RVDNSTextRecord {
public:
    RVDNSTextRecord() = default;
    RVDNSTextRecord(std::string name, std::string values, uint32_t ttl)
        : name_(std::move(name)), values_(std::move(values)), ttl_(ttl) {}
    std::string name() const { return name_; }
    // The record's character strings, joined with a blank.
    std::string values() const { return values_; }
    uint32_t timeToLive() const { return ttl_; }

private:
    std::string name_;
    std::string values_;
    uint32_t ttl_ = 0;
};

struct RVDNSLookupResult {
    int32_t status = 0;
    std::string message;
    std::vector<RVDNSDomainNameRecord> canonicalNameRecords;
    std::vector<RVDNSHostAddressRecord> hostAddressRecords;
    std::vector<RVDNSMailExchangeRecord> mailExchangeRecords;
    std::vector<RVDNSDomainNameRecord> nameServerRecords;
    std::vector<RVDNSDomainNameRecord> pointerRecords;
    std::vector<RVDNSServiceRecord> serviceRecords;
    std::vector<RVDNSTextRecord> textRecords;
};

// SRV order: lower priority first; within one priority, weight 0 before the others.
bool compareServiceRecords(const RVDNSServiceRecord& a, const RVDNSServiceRecord& b);

class RVDNSLookupRunable {
public:
    RVDNSLookupRunable(int type, std::string domain, std::string nameServer);
    virtual ~RVDNSLookupRunable() = default;

    RVDNSLookupResult run() const;

    // Asks the system resolver, or the server `nameServer` names ("a.b.c.d" or "a.b.c.d:port") when
    // it is not empty.
    static void query(int type, const std::string& domain, const std::string& nameServer,
                      RVDNSLookupResult* result);
    // Parses a reply of `length` bytes (the resolver's return value, -1 when it reported a failure
    // but left the reply in the buffer) held in `buffer` of `capacity` bytes.
    static void parse(const unsigned char* buffer, size_t capacity, int length, RVDNSLookupResult* result);

private:
    int type_;
    std::string domain_;
    std::string nameServer_;
};

class RVDNSLookup {
public:
    enum RVQueryType { A = 1, NS = 2, CNAME = 5, PTR = 12, MX = 15, TXT = 16, AAAA = 28, SRV = 33 };

    RVDNSLookup(RVQueryType type, std::string domain) : type_(type), domain_(std::move(domain)) {}
    // Directs the query to one name server ("a.b.c.d" or "a.b.c.d:port").
    RVDNSLookup(RVQueryType type, std::string domain, std::string nameServer)
        : type_(type), domain_(std::move(domain)), nameServer_(std::move(nameServer)) {}
    virtual ~RVDNSLookup() = default;

    // Blocks until the resolver has answered or given up.
    RVDNSLookupResult lookup() const;

private:
    RVQueryType type_;
    std::string domain_;
    std::string nameServer_;
};

}  // namespace rv::net
