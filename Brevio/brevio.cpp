/*
 * Registers each row of the parameter table with the base class, with limits only for bounded
 * rows, then finalizes the construction.
 */
#include "brevio.h"

Brevio::Brevio(QObject* parent)
    : TEffectROIMat(QStringLiteral("Brevio"), TEBase::ver(1, 0), parent, false)
{
    for (const BrevioParams::Row& p : BrevioParams::rows()) {
        if (p.range.bounded)
            defineParam(p.key, p.defaultValue, p.range.minimum, p.range.maximum);
        else
            defineParam(p.key, p.defaultValue);
    }
    finalizeConstructor();
}

Brevio::~Brevio() = default;
