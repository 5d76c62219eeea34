#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

// The child of the given type and object name, as the window and its dialogs name the widgets
// a user works. A missing one ends the test program, naming it, since every step after it would
// only reach through null.
template <typename T> T *namedChild(const QObject &parent, const QString &name)
{
    T *child = parent.findChild<T *>(name);
    if (!child)
        qFatal("%s has no %s named %s", parent.metaObject()->className(),
               T::staticMetaObject.className(), qPrintable(name));
    return child;
}
