import QtQuick 2.5
import QtTest 1.1
import TFileLogger 1.0

// File logging as the workspace's logging dialog switches it.
TestCase {
    name: "FileLogger"

    TFileLogger { id: dialogLogger }
    TFileLogger { id: otherLogger }

    property string logs: shellFiles.dataFolder + "/Logs/"

    function logFile(kind) {
        var files = shellFiles.entries(logs).filter(function(f) { return f.indexOf("-" + kind + ".vmlog") > 0 })
        compare(files.length, 1, kind)
        return logs + files[0]
    }

    function test_switchingOffAndOnAgain() {
        shellFiles.removeAll(logs)
        dialogLogger.enableLogging()
        console.log("from the interface A")
        shellFiles.logTo("qt.network.ssl", "handshake A")
        shellFiles.warn("plain A")

        // A file appears with its first line.
        var names = shellFiles.entries(logs)
        compare(names.length, 3)
        for (var i = 0; i < names.length; ++i)
            verify(/^\d{4}-\d\d-\d\d-\d\d-\d\d-\d{1,2}-(Main|QML|Network)\.vmlog$/.test(names[i]), names[i])

        var main = shellFiles.readText(logFile("Main"))
        var qml = shellFiles.readText(logFile("QML"))
        var net = shellFiles.readText(logFile("Network"))
        verify(main.indexOf("from the interface A") >= 0)
        verify(main.indexOf("handshake A") >= 0)
        verify(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[Warning\] <ShellFiles::warn line #: \d+> Thread ID: 0x[0-9a-f]+ plain A$/m.test(main), main)
        verify(qml.indexOf("from the interface A") >= 0)
        verify(qml.indexOf("handshake A") < 0 && qml.indexOf("plain A") < 0)
        verify(net.indexOf("handshake A") >= 0)
        verify(net.indexOf("from the interface A") < 0 && net.indexOf("plain A") < 0)

        // Off from another object: the state is the process's.
        otherLogger.disableLogging()
        console.log("while off")
        shellFiles.logTo("qt.network.ssl", "while off")
        shellFiles.warn("while off")
        var files = [logFile("Main"), logFile("QML"), logFile("Network")]
        for (var f = 0; f < files.length; ++f)
            verify(shellFiles.readText(files[f]).indexOf("while off") < 0, files[f])

        // On again: the same three files continue.
        otherLogger.enableLogging()
        console.log("from the interface B")
        shellFiles.logTo("qt.network.ssl", "handshake B")
        compare(shellFiles.entries(logs).length, 3)
        verify(shellFiles.readText(logFile("QML")).indexOf("from the interface B") > 0)
        verify(shellFiles.readText(logFile("Network")).indexOf("handshake B") > 0)
        verify(shellFiles.readText(logFile("Main")).indexOf("from the interface B") > 0)
        dialogLogger.disableLogging()
    }
}
