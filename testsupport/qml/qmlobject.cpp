#include "qml/qmlobject.h"
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

QObject* vltest::createQmlObject(const QString& qml, QString* error)
{
    // Deliberately never deleted: plug-in types may still be alive at exit.
    static QQmlEngine* engine = new QQmlEngine;
    QQmlComponent component(engine);
    component.setData(qml.toUtf8(), QUrl());
    QObject* object = component.create();
    if (!object && error)
        *error = component.errorString();
    if (object)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}
