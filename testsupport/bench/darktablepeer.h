#pragma once
// darktable-cli as the peer of the AI adjustment: local contrast (bilat in
// local-Laplacian mode), colour balance rgb, split-toning and grain applied to
// a file through an XMP sidecar whose parameter blocks are laid out from the
// installed modules' own introspection (field names, offsets, defaults).
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

namespace darktablepeer {

struct Module
{
    QString operation;   // "bilat", "colorbalancergb", ...
    QVariantMap values;  // field name -> value; the rest keep their defaults
};

struct Run
{
    bool ok = false;
    QString error;
    double wallSeconds = 0;
    double pipelineSeconds = 0;    // "[dev_process_export] pixel pipeline processing took"
    double peakKB = 0;             // the child's maximum resident set
    QMap<QString, double> moduleSeconds;
};

// The module's parameter block from its introspection; empty with error set
// when the plug-in or a field is missing. version receives its params version.
QByteArray params(const Module& module, int& version, QString& error);
// The sidecar for the modules in order, history_end equal to their count.
QString sidecar(const QList<Module>& modules, QString& error);
// The modules that stand beside the AI adjustment: local contrast (local
// Laplacian), colour balance rgb, split-toning and grain.
QList<Module> aiAdjustModules();
// Writes the sidecar for modules to path; false with error set on failure.
bool writeSidecar(const QString& path, const QList<Module>& modules, QString& error);
// One export of input with the sidecar into a new 16-bit TIFF at output
// (deleted first: darktable-cli never overwrites), in a private config folder.
Run run(const QString& input, const QString& xmp, const QString& output, const QString& configDir);
bool available();

}
