/*
 * Brings up the library's process-wide state and registers its types. init registers the
 * resources, the value types, the QML types and the effect classes, then stores the folders and
 * loads the working colour profile from the resources. registerQmlTypes and registerEffectTypes
 * can also be called without init, so the former registers the resources itself.
 */
#include "corvane.h"
#include "corvaneresources.h"
#include "estexture.h"
#include "imageio/timagespec.h"
#include "teffect.h"
#include "timpserver.h"
#include "tfolders.h"
#include "tresource.h"
#include "tsfbo.h"
#include "tsmat.h"
#include "tstringbase64.h"
#include "imageio/workspace.h"
#include "ttreenodelayer.h"
#include "ttreenodelayertop.h"
#include "teffectlist.h"
#include "teffectproject.h"
#include "qmlmodules/timageexport.h"
#include "qmlmodules/timageimport.h"
#include "qmlmodules/tutils.h"
#include <QtQml/QQmlEngine>
#include <mutex>
#include <QtCore/QFile>
#include <QtCore/QMetaType>

// These are aliases, not copies: an assignment in init or setTgrcFolder writes the TFolders
// strings directly.
QString& Corvane::m_userDataFolder = TFolders::userData;
QString& Corvane::m_appDataFolder = TFolders::appData;
QString& Corvane::m_tgrcFolder = TFolders::tgrc;
QSize Corvane::m_screenSize;

void Corvane::init(const QString& userDataFolder, const QString& appDataFolder, const QString& tgrcFolder)
{
    // Must precede the profile read below, since a ":/" path resolves only after its resource tree
    // is registered.
    CorvaneResources::registerAll();

    qRegisterMetaType<TStringBase64>("TStringBase64");
    qRegisterMetaType<TResource>("TResource");
    qRegisterMetaType<TSMat>("TSMat");
    qRegisterMetaType<TSFbo>("TSFbo");
    qRegisterMetaType<ESTexture>("ESTexture");
    qRegisterMetaType<TImageSpec>("TImageSpec");
    registerQmlTypes();
    registerEffectTypes();

    m_userDataFolder = userDataFolder;
    m_appDataFolder = appDataFolder;
    m_tgrcFolder = tgrcFolder;

    // 1.8 is the gamma of ProPhoto RGB, so this value and the profile file below have to change
    // together.
    Workspace::m_workingGamma = 1.8f;
    QFile file(QStringLiteral(":/corvane/imageio/iccs/ProPhoto.icc"));
    if (file.open(QIODevice::ReadOnly)) {
        Workspace::m_workingICCData = file.readAll();
        file.close();
    } else {
        // A failed read drops data from an earlier call, and the profile is then opened with size
        // 0 instead of stale bytes.
        Workspace::m_workingICCData.clear();
    }
    Workspace::m_colorManagementSystem.getWorkingProfile().open(Workspace::m_workingICCData.constData(),
                                                               Workspace::m_workingICCData.size());
}

void Corvane::shutDown()
{
    TImpServer::shutDown();
}

void Corvane::registerQmlTypes()
{
    // The interface imports these three modules; no plug-in of ours holds them,
    // so the library registers them (their scripts, fonts and icons are its resources).
    CorvaneResources::registerAll();
    // Stands outside the call_once below, so it runs on every call of this method.
    TImpServer::registerQmlType();
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterType<TEffectList>("TBase", 1, 0, "TEffectList");
        // QML may name the type and use its properties, but an attempt to create one fails with
        // this message.
        qmlRegisterUncreatableType<TEffect>("TBase", 1, 0, "TEffect",
                                            QStringLiteral("effects are made by their plug-ins and the project list"));
        // The engine calls the factory when the singleton is first used, not here.
        qmlRegisterSingletonType<TUtils>("TBase", 1, 0, "TUtils", &TUtils::create);
        qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/TStyle/TFonts.qml")), "TStyle", 1, 0, "TFonts");
        qmlRegisterType<TImageImport>("TEImageIO", 1, 0, "TImageImport");
        qmlRegisterType<TImageExport>("TEImageIO", 1, 0, "TImageExport");
    });
}

void Corvane::registerEffectTypes()
{
    qRegisterMetaType<TEffectPtr>("TEffectPtr");
    qRegisterMetaType<TTreeNodePtr>("TTreeNodePtr");
    NBasicAdjust::registerClass();
    TEffectProject::registerClass();
    TTreeNodeLayerTop::registerClass();
}

// Only the stored path changes: no files are moved, and the new path is not checked.
void Corvane::setTgrcFolder(const QString& path)
{
    if (path != m_tgrcFolder)
        m_tgrcFolder = path;
}
