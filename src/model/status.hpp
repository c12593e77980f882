#pragma once
// What a product's record says about it on this computer: its installed version,
// whether it needs an update and its status. The window's page applies the same rules
// to the same records, in the same version order (tests/data/version_pairs.json holds
// the pairs both sides are checked against), so that the window and the command line
// never disagree about a product.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/product.hpp"
#include "model/release.hpp"

namespace vpm::model {

// True when version `a` is later than `b` in the order of products: both are split at
// every "." and "-"; each piece counts as its leading decimal digits (after leading
// white space and one optional sign), 0 when it does not start that way; a missing
// piece counts 0. So "1.2b" is later than "1.1", and "1.2.0-beta" equals "1.2.0".
// (The manager's own releases are ordered by core::version_newer, which counts a
// piece like "2b" as 0.)
bool newer(std::string_view a, std::string_view b);

// The installed version: the older of the real versions of the two formats (VST3 on
// a tie), else "dev" when a development link is installed, else nothing.
std::optional<std::string> installed_version(const Product& product);

// The installed version when it is a real one (not a development link).
std::optional<std::string> real_installed_version(const Product& product);

// A latest release later than a real installed version.
bool needs_update(const Product& product);

enum class Status { update_available, installed, development_build, not_installed, coming_soon };

Status status_of(const Product& product);

// "update available", "installed", "development build", "not installed", "coming soon".
std::string_view status_text(Status status);

// Only the folder for every user holds the product (its user's folders hold none of
// its bundles): a host uses that copy, and only an administrator changes it.
bool only_for_everyone(const Product& product);

// The product as a host sees it: the user's bundles where there are any, else those
// for every user.
Product as_used(const Product& product);

// "Vise is installed for every user: only an administrator can <change> it (as root,
// or with --system)".
std::string installed_for_everyone(const std::string& product, const std::string& change);

// A copy of the releases, newest first; equal versions keep their order.
std::vector<Release> by_version(const std::vector<Release>& releases);

}  // namespace vpm::model
