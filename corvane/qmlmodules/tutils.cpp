#include "qmlmodules/tutils.h"
#include "imageio/sourcemetadata.h"
#include "qmlmodules/keyboardreturn.h"
#include "imageio/tatomicfile.h"
#include "imageio/timagespec.h"
#include "platform/filenames.h"
#include "tjson.h"
#include "tuid.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QSortFilterProxyModel>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFileSystemModel>

namespace TUtilsPaths {
namespace {

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The local file a file URL names, by the bytes its escapes stand for: Qt
// decodes a URL's escaped bytes as UTF-8, so a file manager's drop of
// "caf%E9.jpg" would name "caf\uFFFD.jpg", another file. Characters of the
// URL's text (a path the program made a URL of, whose bytes that are not
// UTF-8 are already characters of the pair) are kept as they are.
QString localFileOfUrl(const QUrl& url)
{
    const QString local = url.toLocalFile();
    if (!local.contains(QChar(QChar::ReplacementCharacter)) || !url.host().isEmpty())
        return local;
    const QString text = url.path(QUrl::PrettyDecoded);
    QString path;
    QByteArray bytes;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            bytes += char(text.midRef(i + 1, 2).toUInt(nullptr, 16));
            i += 2;
            continue;
        }
        path += FileNames::decode(bytes);
        bytes.clear();
        path += text[i];
    }
    return path + FileNames::decode(bytes);
}

// Qt's file model matches its name filters with QRegularExpression, which
// matches nothing in text that is not valid UTF-16: a name with bytes that are
// not UTF-8 (lone surrogates of the names' codec) would be hidden under every
// filter, "*" too. The model therefore only greys the names its filters
// refuse, and this proxy hides them, matching a name with such bytes as if
// each were U+FFFD.
class NameFilterProxy : public QSortFilterProxyModel
{
public:
    explicit NameFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {}

    void refilter() { invalidateFilter(); }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        const Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
        return index.isValid() ? flags | Qt::ItemIsEnabled : flags;
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const QModelIndex source = sourceModel()->index(row, 0, parent);
        const auto* files = static_cast<const QFileSystemModel*>(sourceModel());
        if (files->isDir(source) || files->flags(source).testFlag(Qt::ItemIsEnabled))
            return true;
        QString name = files->fileName(source);
        if (name.isValidUtf16())
            return false;
        for (int i = 0; i < name.size(); ++i) {
            if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
                ++i;
            else if (name.at(i).isSurrogate())
                name[i] = QChar(QChar::ReplacementCharacter);
        }
        const auto options = files->filter().testFlag(QDir::CaseSensitive)
            ? QRegularExpression::NoPatternOption
            : QRegularExpression::CaseInsensitiveOption;
        for (const QString& wildcard : files->nameFilters()) {
            if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(wildcard), options)
                    .match(name)
                    .hasMatch())
                return true;
        }
        return false;
    }
};

} // namespace
} // namespace TUtilsPaths

TUtils::TUtils(QObject* parent) : QObject(parent) {}

QObject* TUtils::create(QQmlEngine*, QJSEngine*)
{
    return new TUtils;
}

QString TUtils::jsonGuid()
{
    return TUid::jsonGuid();
}

void TUtils::processEvents()
{
    QCoreApplication::processEvents();
}

bool TUtils::isMacOS()
{
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

QUrl TUtils::stringToUrl(const QString& text)
{
    const QString path = urlToLocalFilePath(text);
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QUrl TUtils::localFilePathToUrl(const QString& path)
{
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QString TUtils::urlToLocalFilePath(const QString& url)
{
    if (url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return TUtilsPaths::localFileOfUrl(QUrl(url));
    if (url.startsWith(QLatin1String("qrc:"), Qt::CaseInsensitive))
        return QLatin1Char(':') + QUrl(url).path();
    return url;
}

QString TUtils::localPath(const QUrl& url)
{
    if (url.isLocalFile())
        return TUtilsPaths::localFileOfUrl(url);
    if (url.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0)
        return QLatin1Char(':') + url.path();
    return url.scheme().isEmpty() ? url.path() : QString();
}

QString TUtils::urlToString(const QString& url)
{
    return urlToLocalFilePath(url);
}

QString TUtils::cleanFilePathString(const QString& urlOrPath)
{
    const QString path = urlToLocalFilePath(urlOrPath);
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

QString TUtils::urlToFileName(const QString& url)
{
    return QFileInfo(urlToLocalFilePath(url)).fileName();
}

QString TUtils::shownName(const QString& text)
{
    return FileNames::shown(text);
}

QUrl TUtils::filePathUrlToFolderUrl(const QString& url)
{
    const QString path = urlToLocalFilePath(url);
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(QFileInfo(path).absolutePath());
}

QString TUtils::getFileExtension(const QString& path)
{
    return QFileInfo(urlToLocalFilePath(path)).suffix();
}

bool TUtils::fileExists(const QString& path, bool localPath)
{
    const QFileInfo info(localPath ? path : urlToLocalFilePath(path));
    return !info.filePath().isEmpty() && info.isFile();
}

bool TUtils::isValidDirectory(const QString& path)
{
    const QString local = urlToLocalFilePath(path);
    return !local.isEmpty() && QFileInfo(local).isDir();
}

bool TUtils::isReadOnlyFile(const QString& path)
{
    return TAtomicFile::replacing(path) == TAtomicFile::Replacing::ReadOnly;
}

bool TUtils::changedSinceOpened(const TSMat& image, const QString& path)
{
    const QVariant spec = image.property(QStringLiteral("imageSpec"));
    const auto opened = spec.canConvert<TImageSpec>() ? spec.value<TImageSpec>().sourceMetadata() : nullptr;
    return opened && opened->otherFileAt(path);
}

namespace {

// The window asks whether a key is a shortcut before it delivers the key: the
// answer "taken" while the item shows sends every key to the focused control
// instead, so that no action, menu item or mnemonic of the window fires.
class ShortcutHold : public QObject
{
public:
    explicit ShortcutHold(QQuickItem* item) : QObject(item), m_item(item)
    {
        connect(item, &QQuickItem::windowChanged, this, &ShortcutHold::watch);
        watch(item->window());
    }
    ~ShortcutHold() override
    {
        if (m_window)
            m_window->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride || !m_item->isVisible())
            return false;
        event->accept();
        return true;
    }

private:
    void watch(QQuickWindow* window)
    {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        if (window)
            window->installEventFilter(this);
    }

    QQuickItem* m_item;
    QPointer<QQuickWindow> m_window;
};

}

void TUtils::holdShortcuts(QQuickItem* item)
{
    if (item)
        new ShortcutHold(item);
}

QString TUtils::getOpenFileName(const QString& startFolder, const QString& filter)
{
    return KeyboardReturn::run([&] {
        QFileDialog dialog(nullptr, QString(), urlToLocalFilePath(startFolder), filter);
        dialog.setFileMode(QFileDialog::ExistingFile);
        auto* proxy = new TUtilsPaths::NameFilterProxy(&dialog);
        dialog.setProxyModel(proxy);
        if (auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel()))
            files->setNameFilterDisables(true);
        QObject::connect(&dialog, &QFileDialog::filterSelected, proxy, &TUtilsPaths::NameFilterProxy::refilter);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    });
}

QString TUtils::getFolder(const QString& startFolder)
{
    const QString folder = KeyboardReturn::run(
        [&] { return QFileDialog::getExistingDirectory(nullptr, QString(), urlToLocalFilePath(startFolder)); });
    return folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

QString TUtils::presetToString(const QVariantMap& preset)
{
    return TJson::qmapToString(preset);
}

QVariantMap TUtils::stringToPreset(const QString& text)
{
    return TJson::stringToQMap(text.trimmed());
}
