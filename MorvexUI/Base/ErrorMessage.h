#pragma once

#include "MorvexCore/Library/ProfileSettings.h"

#include <QString>
#include <exception>

namespace morvex {

// The text a user reads for a failure, in an interface language that the
// caller has already resolved (system counts as English). Every error family
// of the core gets its own wording in the four languages, with the English
// detail it carries inserted; any other error shows its own description,
// whatever the language (a file-system error as the path and the system's
// message). Callers leave cancellations out: they are never shown.
QString errorMessage(const std::exception& error, ProfileSettings::Language language);

// The same for an error caught on a worker and handed over as it was thrown.
QString errorMessage(const std::exception_ptr& error, ProfileSettings::Language language);

// The error's own English description, as the launcher log records it: the
// message a core error carries, with all its detail, and a file-system error
// as errorMessage shows it.
QString errorDescription(const std::exception_ptr& error);

} // namespace morvex
