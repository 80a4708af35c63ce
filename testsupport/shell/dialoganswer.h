#pragma once
#include <QtCore/QString>

class QFileDialog;

namespace vltest {

// Answers an open file dialog as a user does: the path typed into its name box
// and the dialog accepted (an empty path cancels it). True once the dialog has
// closed; false while it is still open (a folder still loading, say), so that
// the caller tries again on its next look.
bool answerFileDialog(QFileDialog* dialog, const QString& path);

}
