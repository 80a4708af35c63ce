/*
 * Gives the test parameter object its defaults, defines the destruction counter and draws uids
 * from temporary TUid objects.
 */
#include "effecttestsupport.h"
#include "corvane/tuid.h"

QMap<uint, int> TestWorker::s_destroyed;

TestParams::TestParams(float gainDefault, QObject* parent) : TEBase(QStringLiteral("TestParams"), 100, parent)
{
    defineParam("gain", gainDefault);
    defineParam("count", 3);
    // The false puts the key in notInPresetKeys(), as it does for flag.
    defineParam("label", QStringLiteral("none"), false);
    defineParam("extent", QSizeF(2.0, 1.0));
    defineParam("centre", QPointF(0.5, 0.5));
    defineParam("points", QVariantList{1, 2});
    defineParam("flag", false, false);
}

uint newUid()
{
    return TUid().uid();
}
