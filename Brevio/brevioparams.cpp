/*
 * Builds the run-time table from the parameter list on first use and finds rows in it by key,
 * through a hash from key to position.
 */
#include "brevioparams.h"
#include <QtCore/QHash>

namespace BrevioParams {

const QVector<Row>& rows()
{
#define BREVIO_PARAM_ROW(key, Type, value, limits, exposure) \
    {BrevioParam::key, qMetaTypeId<Type>(), QVariant::fromValue<Type>(value), limits, exposure},
    static const QVector<Row> table = {BREVIO_PARAMS(BREVIO_PARAM_ROW)};
#undef BREVIO_PARAM_ROW
    return table;
}

const Row* find(const QString& key)
{
    // The table does not change once built, so the stored positions stay valid.
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        for (int i = 0; i < rows().size(); ++i)
            h.insert(rows().at(i).key, i);
        return h;
    }();
    const int i = index.value(key, -1);
    return i < 0 ? nullptr : &rows().at(i);
}

}
