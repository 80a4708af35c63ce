#pragma once
#include <QObject>
#include <QStringList>
#include <QVector>

namespace vltest {

// Records every signal of an object's own class (not its bases) in the order
// they are emitted, as "name(arg, arg)" texts, so a test can compare the whole
// sequence a setter or a gesture causes. Direct connections: same thread only.
// With `from`, the signals of that class and of every class between it and the
// object's own are recorded too (a subclass adds none of the signals under test).
class SignalOrder : public QObject
{
public:
    explicit SignalOrder(QObject* sender, const QMetaObject* from = nullptr);

    QStringList take();
    const QStringList& log() const { return m_log; }

    // What moc would generate; the recorder has no moc of its own.
    int qt_metacall(QMetaObject::Call call, int id, void** args) override;

private:
    struct Signal
    {
        QString name;
        QVector<int> types;
    };
    QVector<Signal> m_signals;
    QStringList m_log;
};

}
