#pragma once

#include <QString>
#include <QStringList>

namespace morvex {

// The file type of launcher packages: "*.mvx", a zip archive underneath.
struct PackageContentType {
    // The MIME type: ours where the desktop knows it, else plain zip.
    QString mimeName;
    // The package chooser's filters, packages first, then zip archives.
    QStringList nameFilters;
};

// Made once, on first use.
const PackageContentType& packageContentType();

} // namespace morvex
