// A mailbox's size and quota as the server states them; -1 while no value has come. Its text form,
// "size;quota" in decimal, is what the cache keeps and the profile model takes.
#pragma once

#include <cstdint>
#include <string>

namespace kx::api {

class KXUserQuota {
public:
    // Exactly two decimal numbers among the ";"-separated pieces become size and quota in that order;
    // anything else leaves the record as it was.
    void assign(const std::string& text);
    std::string toString() const;

    int64_t size = -1;
    int64_t quota = -1;
};

}  // namespace kx::api
