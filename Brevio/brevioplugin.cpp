/*
 * Connects the effect to QML and to the effect factory. Registration hands the factory two
 * functions, one creating the effect and one its worker, and gives QML the effect type and a
 * singleton that answers from the parameter table. The singleton's range and default queries share
 * one lookup that warns about an unknown key before they return an undefined value.
 */
#include "brevioplugin.h"
#include "brevio.h"
#include "brevioparams.h"
#include "brevioworker.h"
#include "corvane/tefactory.h"
#include "corvane/ttreenode.h"
#include <QtCore/QDebug>
#include <QtQml/qqml.h>

TEBase* createBrevio(TEBase* parent)
{
    return new Brevio(qobject_cast<TTreeNode*>(parent));
}

TEBaseWorker* createBrevioWorker(const QString& className, uint uid, uint parentUid)
{
    return new BrevioWorker(className, uid, parentUid);
}

namespace {

const BrevioParams::Row* findReported(const QString& key)
{
    const BrevioParams::Row* row = BrevioParams::find(key);
    if (!row)
        qWarning() << "BrevioParams: no parameter" << key;
    return row;
}

}

QStringList BrevioParamTable::keys() const
{
    QStringList k;
    for (const BrevioParams::Row& row : BrevioParams::rows())
        k.append(row.key);
    return k;
}

bool BrevioParamTable::contains(const QString& key) const
{
    // Asks the table directly, so testing for an unknown key logs no warning.
    return BrevioParams::find(key) != nullptr;
}

QVariant BrevioParamTable::minimum(const QString& key) const
{
    const BrevioParams::Row* row = findReported(key);
    // An unbounded row gives an invalid QVariant without a warning: contrast yields -1, amount
    // undefined.
    return row && row->range.bounded ? QVariant(row->range.minimum) : QVariant();
}

QVariant BrevioParamTable::maximum(const QString& key) const
{
    const BrevioParams::Row* row = findReported(key);
    return row && row->range.bounded ? QVariant(row->range.maximum) : QVariant();
}

QVariant BrevioParamTable::defaultValue(const QString& key) const
{
    const BrevioParams::Row* row = findReported(key);
    return row ? row->defaultValue : QVariant();
}

void BrevioPlugin::registerTypes(const char* uri)
{
    // Also registered when the library loads; a second registration of the
    // same tree keeps one copy.
    Q_INIT_RESOURCE(Brevio_resources);
    qmlRegisterType<Brevio>(uri, 1, 0, "Brevio");
    // The QML engine calls the lambda when the singleton is first used, and owns the object it
    // returns.
    qmlRegisterSingletonType<BrevioParamTable>(uri, 1, 0, "BrevioParams",
                                               [](QQmlEngine*, QJSEngine*) -> QObject* { return new BrevioParamTable; });
    // A class already registered keeps its first entry; nothing to report.
    TEFactory::registerClass(QStringLiteral("Brevio"), createBrevio, createBrevioWorker, QVariantMap(), false);
}
