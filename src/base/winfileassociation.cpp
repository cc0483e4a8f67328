#include "base/fileassociation.h"

#include <QDir>
#include <QSettings>
#include <QTimer>

#include <shlobj.h>

namespace {
// The current user's classes, which need no administrator rights and take precedence
// over the machine-wide ones.
class WinFileAssociation : public FileAssociation {
public:
    void start(const QString& program) override {
        QSettings classes(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes"),
                          QSettings::NativeFormat);
        classes.setValue(QStringLiteral(".kmp/Default"), QStringLiteral("TovekParallelControl"));
        classes.setValue(QStringLiteral("TovekParallelControl/Default"),
                         QStringLiteral("Tovek Parallel Pro"));
        // Quoted, so a folder with spaces still names one program and one file.
        classes.setValue(QStringLiteral("TovekParallelControl/shell/open/command/Default"),
                         QLatin1Char('"') + QDir::toNativeSeparators(program) +
                             QStringLiteral("\" \"%1\""));
        classes.sync();
        AssociationResult result;
        result.made = classes.status() == QSettings::NoError;
        if (result.made)
            SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
        else
            result.failure = QStringLiteral("the registry keys under HKEY_CURRENT_USER\\Software"
                                            "\\Classes cannot be written");
        QTimer::singleShot(0, this, [this, result] { Q_EMIT finished(result); });
    }
};
} // namespace

std::unique_ptr<FileAssociation> createFileAssociation() {
    return std::make_unique<WinFileAssociation>();
}
