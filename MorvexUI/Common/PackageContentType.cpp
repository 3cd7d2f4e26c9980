#include "MorvexUI/Common/PackageContentType.h"

#include <QMimeDatabase>

namespace morvex {

const PackageContentType& packageContentType() {
    static const PackageContentType type = [] {
        const QMimeDatabase database;
        const QMimeType package = database.mimeTypeForName("application/x-morvex-package");
        const QMimeType zip = database.mimeTypeForName("application/zip");
        PackageContentType made;
        made.mimeName = package.isValid() ? package.name() : QStringLiteral("application/zip");
        // The package filter names "*.mvx" itself, so packages can be chosen
        // even where the desktop has not learnt the type.
        const QString packageName = package.isValid() && !package.comment().isEmpty()
                                        ? package.comment()
                                        : QStringLiteral("Morvex package");
        made.nameFilters << QStringLiteral("%1 (*.mvx)").arg(packageName)
                         << (zip.isValid() ? zip.filterString()
                                           : QStringLiteral("Zip archive (*.zip)"));
        return made;
    }();
    return type;
}

} // namespace morvex
