/*
 * Records signals without moc. The constructor connects each one to a made-up method index of the
 * recorder; an emission then calls qt_metacall, which turns the index back into an m_signals entry
 * and logs its text. take() hands over the log and leaves it empty.
 */
#include "core/signalorder.h"
#include <QMetaMethod>
#include <QVariant>

vltest::SignalOrder::SignalOrder(QObject* sender, const QMetaObject* from)
{
    const QMetaObject* meta = sender->metaObject();
    // QObject::qt_metacall subtracts this count from the index, so the third recorded signal,
    // connected to base + 2, arrives as id 2.
    const int base = QObject::staticMetaObject.methodCount();
    for (int i = (from ? from : meta)->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        Signal s{QString::fromLatin1(method.name()), {}};
        for (int p = 0; p < method.parameterCount(); ++p)
            s.types.append(method.parameterType(p));
        QMetaObject::connect(sender, i, this, base + m_signals.size(), Qt::DirectConnection);
        m_signals.append(s);
    }
}

QStringList vltest::SignalOrder::take()
{
    QStringList out;
    out.swap(m_log);
    return out;
}

int vltest::SignalOrder::qt_metacall(QMetaObject::Call call, int id, void** args)
{
    id = QObject::qt_metacall(call, id, args);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (id < m_signals.size()) {
        const Signal& s = m_signals.at(id);
        QStringList values;
        for (int p = 0; p < s.types.size(); ++p) {
            // args[0] is the return value's slot, so the parameters start at args[1].
            const QVariant value(s.types.at(p), args[p + 1]);
            values << (s.types.at(p) == QMetaType::QStringList ? value.toStringList().join(", ") : value.toString());
        }
        m_log << (values.isEmpty() ? s.name : s.name + '(' + values.join(", ") + ')');
    }
    return -1;
}
