#pragma once
#include "corvane_global.h"
#include "tsmat.h"
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>

class QJSEngine;
class QQmlEngine;
class QQuickItem;

// The interface's helper object (QML singleton "TUtils" of module TBase):
// identifiers, file URLs and paths, file dialogs, and presets as text.
// A URL argument may also be a plain local path; "file:" URLs are decoded,
// "qrc:" URLs become resource paths, anything else is taken as a path.
// Threads: GUI thread (the dialogs and processEvents); the rest is stateless.
class CORVANE_EXPORT TUtils : public QObject
{
    Q_OBJECT
public:
    explicit TUtils(QObject* parent = nullptr);

    // A fresh unique identifier text (a UUID without braces).
    Q_INVOKABLE static QString jsonGuid();
    // Runs the pending events once.
    Q_INVOKABLE static void processEvents();
    Q_INVOKABLE static bool isMacOS();
    Q_INVOKABLE static TSMat tsmat() { return TSMat(); }

    Q_INVOKABLE static QUrl stringToUrl(const QString& text);
    Q_INVOKABLE static QUrl localFilePathToUrl(const QString& path);
    Q_INVOKABLE static QString urlToLocalFilePath(const QString& url);
    Q_INVOKABLE static QString urlToString(const QString& url);
    // The local path with "." and ".." resolved and no trailing separator
    // ("/" stays "/").
    Q_INVOKABLE static QString cleanFilePathString(const QString& urlOrPath);
    Q_INVOKABLE static QString urlToFileName(const QString& url);
    // A name, path or text holding them as the user is shown it: the bytes of
    // a name that are not UTF-8 written as \xHH ("caf\xE9.jpg").
    Q_INVOKABLE static QString shownName(const QString& text);
    Q_INVOKABLE static QUrl filePathUrlToFolderUrl(const QString& url);
    // The extension without its dot; empty when the name has none.
    Q_INVOKABLE static QString getFileExtension(const QString& path);
    // Whether a file (not a folder) exists there. With localPath true the text
    // is a local path as it stands and is never decoded as a URL.
    Q_INVOKABLE static bool fileExists(const QString& path, bool localPath = false);
    Q_INVOKABLE static bool isValidDirectory(const QString& path);
    // Whether a save over the file at this local path replaces a read-only
    // file: one that no one may write, or that its owner, this user, has
    // made unwritable. Such a file is replaced only when the user says so.
    Q_INVOKABLE static bool isReadOnlyFile(const QString& path);
    // Whether the file at this local path, which `image` was opened from, has
    // been replaced or changed by another program since (neither the file
    // opened nor the one a save over it last wrote): a save over it asks first.
    Q_INVOKABLE static bool changedSinceOpened(const TSMat& image, const QString& path);

    // The system's file and folder choosers; empty when cancelled.
    Q_INVOKABLE static QString getOpenFileName(const QString& startFolder, const QString& filter);
    Q_INVOKABLE static QString getFolder(const QString& startFolder);

    // While the item shows, its window's shortcuts and menu mnemonics take no
    // key: every key goes to the control that has the keyboard focus, as it
    // would in a dialog window of its own. For the in-window modal boxes; the
    // hold ends with the item.
    Q_INVOKABLE static void holdShortcuts(QQuickItem* item);

    // A preset map as compact JSON text (colours, geometry and nested trees
    // included) and back; the back way also reads a preset file's first line.
    Q_INVOKABLE static QString presetToString(const QVariantMap& preset);
    Q_INVOKABLE static QVariantMap stringToPreset(const QString& text);

    // A URL value's local path: a "file:" URL's file, a "qrc:" URL's resource
    // path, a URL without scheme taken as a path; empty otherwise.
    static QString localPath(const QUrl& url);

    // The singleton's factory for qmlRegisterSingletonType.
    static QObject* create(QQmlEngine* engine, QJSEngine* scriptEngine);
};
