#pragma once
#include <QtCore/QString>

// The keys of the state and request maps an effect (and each tree node) hands
// to its worker, and of the update map the worker answers with. Each key is
// spelled here only, so a misspelled key does not compile. The processing
// modes, the values of procMode, are TEffect::PROC_*.
namespace EffectRequest {
// Every effect and tree node (TEBase).
inline const QString params = QStringLiteral("params");
inline const QString uid = QStringLiteral("uid");
inline const QString defaultParams = QStringLiteral("defaultParams");
// Inside params, and inside presets.
inline const QString className = QStringLiteral("className");
inline const QString version = QStringLiteral("version");

// The effect's state (TEffect).
inline const QString input = QStringLiteral("input");
inline const QString inputPreviewerUid = QStringLiteral("inputPreviewerUid");
inline const QString previewerUid = QStringLiteral("previewerUid");
inline const QString previewZoom = QStringLiteral("previewZoom");
inline const QString previewRect = QStringLiteral("previewRect");
inline const QString procLayers = QStringLiteral("procLayers");
inline const QString procToCanvas = QStringLiteral("procToCanvas");
inline const QString bDrawInput = QStringLiteral("bDrawInput");
inline const QString bForceProc = QStringLiteral("bForceProc");
inline const QString canvasSize = QStringLiteral("canvasSize");
inline const QString canvasColor = QStringLiteral("canvasColor");
inline const QString thumbScale = QStringLiteral("thumbScale");
// The layer tree: the root's state in a request, the root's preset among the
// effect's parameters, and a node's children in either.
inline const QString rootNode = QStringLiteral("_rootNode_");
inline const QString treeRoot = QStringLiteral("_treeRoot_");
inline const QString children = QStringLiteral("_children_");

// A request on top of the state.
inline const QString procMode = QStringLiteral("procMode");
inline const QString reqTag = QStringLiteral("reqTag");
inline const QString commands = QStringLiteral("commands");
// Marks a request that the effect's preview timer made: only those may be
// merged away. Taken out before the request is sent.
inline const QString previewMade = QStringLiteral("_previewMade_");
// The tag of those requests (a value of reqTag, not a key).
inline const QString previewTag = QStringLiteral("-:PREVIEW:-");

// The worker's answer.
inline const QString errorMessage = QStringLiteral("errorMessage");
inline const QString output = QStringLiteral("output");
}
