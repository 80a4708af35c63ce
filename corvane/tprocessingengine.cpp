/*
 * Settles whether the heavy image stages run on the CPU or the GPU and keeps the answer for other
 * threads to read. configure() gathers the environment value, the setting and the renderer's name,
 * has decide() weigh them, then publishes the road in an atomic and the texts under a mutex. Until
 * it has run, road() answers Gpu and both texts are empty.
 */
#include "tprocessingengine.h"
#include <QtCore/QDebug>
#include <QtCore/QMutex>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <atomic>

namespace {

std::atomic<int> s_road{TProcessingEngine::Gpu};
QMutex s_mutex;
QString s_description; // guarded by s_mutex
QString s_renderer;    // guarded by s_mutex
bool s_logged = false; // guarded by s_mutex
int s_loggedRoad = -1; // guarded by s_mutex

// "cpu" or "gpu" as a road; -1 for anything else.
int requested(const QString& value)
{
    // Spaces and case do not matter: " CPU " is a request for the CPU.
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("cpu"))
        return TProcessingEngine::Cpu;
    if (v == QLatin1String("gpu"))
        return TProcessingEngine::Gpu;
    return -1;
}

}

bool TProcessingEngine::isSoftwareRasteriser(const QString& renderer)
{
    // The word boundaries let "Mesa llvmpipe (LLVM)" match but not a longer word that merely
    // contains one of the names.
    static const QRegularExpression re(QStringLiteral("\\b(llvmpipe|softpipe|swrast)\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    return renderer.contains(re);
}

TProcessingEngine::Road TProcessingEngine::decide(const QString& renderer, const QString& settingValue,
                                                  const QString& environmentValue)
{
    int r = requested(environmentValue);
    // An environment value of "auto" also gives -1 and so passes the choice on: "auto" there with
    // "cpu" in the settings gives Cpu.
    if (r < 0)
        r = requested(settingValue);
    if (r >= 0)
        return Road(r);
    return isSoftwareRasteriser(renderer) ? Cpu : Gpu;
}

TProcessingEngine::Road TProcessingEngine::configure(const QString& renderer)
{
    const QString env = qEnvironmentVariable(environmentVariable());
    const QString setting = QSettings().value(settingsKey()).toString();
    const Road r = decide(renderer, setting, env);
    const bool software = isSoftwareRasteriser(renderer);
    QString why;
    // Repeats the precedence of decide(); if the order changes there, it must change here too, or
    // the logged reason will not fit the road.
    if (requested(env) >= 0)
        why = QStringLiteral("asked by %1").arg(QLatin1String(environmentVariable()));
    else if (requested(setting) >= 0)
        why = QStringLiteral("asked by the setting %1").arg(settingsKey());
    else
        why = software ? QStringLiteral("software renderer") : QStringLiteral("hardware renderer");
    const QString text = QStringLiteral("%1 (%2: %3)")
                             .arg(r == Cpu ? QStringLiteral("CPU") : QStringLiteral("GPU"), why,
                                  renderer.isEmpty() ? QStringLiteral("unknown renderer") : renderer);
    s_road.store(r);
    QMutexLocker locker(&s_mutex);
    s_description = text;
    s_renderer = renderer;
    // A new probe that lands on the same road stays quiet, even under another renderer name.
    if (!s_logged || s_loggedRoad != int(r)) {
        s_logged = true;
        s_loggedRoad = int(r);
        qInfo().noquote() << "Image processing engine:" << text;
    }
    return r;
}

TProcessingEngine::Road TProcessingEngine::road()
{
    return Road(s_road.load());
}

QString TProcessingEngine::description()
{
    QMutexLocker locker(&s_mutex);
    return s_description;
}

QString TProcessingEngine::renderer()
{
    QMutexLocker locker(&s_mutex);
    return s_renderer;
}
