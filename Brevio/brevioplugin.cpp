#include "brevioplugin.h"
#include "brevio.h"
#include "brevioworker.h"
#include "tefactory.h"
#include "ttreenode.h"
#include <QtQml/qqml.h>

TEBase* createBrevio(TEBase* parent)
{
    return new Brevio(qobject_cast<TTreeNode*>(parent));
}

TEBaseWorker* createBrevioWorker(const QString& className, uint uid, uint parentUid)
{
    return new BrevioWorker(className, uid, parentUid);
}

void BrevioPlugin::registerTypes(const char* uri)
{
    // Also registered when the library loads; a second registration of the
    // same tree keeps one copy.
    Q_INIT_RESOURCE(Brevio_resources);
    qmlRegisterType<Brevio>(uri, 1, 0, "Brevio");
    // A class already registered keeps its first entry; nothing to report.
    TEFactory::registerClass(QStringLiteral("Brevio"), createBrevio, createBrevioWorker, QVariantMap(), false);
}
