// Semantic versions ("1.0.1", "1.1.0-beta.2", "2.0.0+build.7") and their order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velmora::shell::updater {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;  // empty for a release; build metadata is dropped
};

Result<Version> parse_version(std::string_view text);

// Precedence by the semantic-versioning rules: a pre-release comes before its
// release, numeric identifiers before alphanumeric ones; build metadata is ignored.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace velmora::shell::updater
