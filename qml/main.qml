import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15

// The launcher window. It keeps no state of its own beyond the lock of the launch button: what
// it shows comes from `launcher`, and what the player asks for goes back to it.
Window {
    id: root

    // The last value of launcher.progressChanged, unclamped; the bar shows it within 0..1.
    property real progress: 0

    function startLaunch() {
        if (!launchButton.enabled)
            return
        // Locked until the launch flow reports back; this is what keeps launches from overlapping.
        launchButton.enabled = false
        launcher.handleLaunchButtonClick(nicknameField.text)
    }

    width: 880
    height: 520
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    title: "Varnel Launcher"
    color: "#0b1430"

    Connections {
        target: launcher
        function onLaunchButtonUnlocked() {
            launchButton.enabled = true
        }
        function onProgressChanged(value) {
            root.progress = value
        }
    }

    Image {
        anchors.fill: parent
        source: "../assets/image.png"
        fillMode: Image.PreserveAspectCrop
        smooth: false
    }

    Column {
        x: 36
        y: 30
        spacing: 2

        Text {
            text: "VARNEL"
            color: "#f4ead8"
            font.pixelSize: 46
            font.bold: true
            font.letterSpacing: 6
            style: Text.Raised
            styleColor: "#40000000"
        }
        Text {
            text: "приватный сервер"
            color: "#c9c3e6"
            font.pixelSize: 15
            font.letterSpacing: 3
        }
    }

    // Darkens the foot of the picture so the controls stay readable.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 190
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#00060a12" }
            GradientStop { position: 0.45; color: "#b0060a12" }
            GradientStop { position: 1.0; color: "#e6060a12" }
        }
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 36
        anchors.rightMargin: 36
        anchors.bottomMargin: 22
        spacing: 12

        RowLayout {
            spacing: 12
            Layout.fillWidth: true

            TextField {
                id: nicknameField
                objectName: "nicknameField"
                Layout.preferredWidth: 280
                Layout.preferredHeight: 44
                text: launcher.inputText
                placeholderText: "Ник (до 16 символов)"
                placeholderTextColor: "#8a90a8"
                color: "#f4f4f8"
                selectionColor: "#4f8a4b"
                selectedTextColor: "#ffffff"
                font.pixelSize: 17
                leftPadding: 14
                rightPadding: 14
                verticalAlignment: TextInput.AlignVCenter
                background: Image {
                    source: "../assets/text_box.png"
                }
                onTextEdited: launcher.inputText = text
                onAccepted: root.startLaunch()
            }

            Button {
                id: launchButton
                objectName: "launchButton"
                Layout.preferredWidth: 190
                Layout.preferredHeight: 44
                text: enabled ? "Играть" : "Запуск…"
                font.pixelSize: 18
                font.bold: true
                font.letterSpacing: 1
                contentItem: Text {
                    text: launchButton.text
                    font: launchButton.font
                    color: launchButton.enabled ? "#ffffff" : "#c8d4c8"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 8
                    color: !launchButton.enabled ? "#3e4d44"
                                                 : launchButton.down ? "#3b7a36"
                                                 : launchButton.hovered ? "#5aa852" : "#4c9645"
                    border.color: launchButton.enabled ? "#8fd36e" : "#5c6b62"
                    border.width: 1
                    Behavior on color { ColorAnimation { duration: 120 } }
                }
                onClicked: root.startLaunch()
            }

            Item { Layout.fillWidth: true }

            Button {
                id: userFilesButton
                objectName: "userFilesButton"
                Layout.preferredWidth: 150
                Layout.preferredHeight: 44
                text: "Мои файлы"
                font.pixelSize: 15
                contentItem: Text {
                    text: userFilesButton.text
                    font: userFilesButton.font
                    color: "#e6e8f2"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 8
                    color: userFilesButton.down ? "#2a3050"
                                                : userFilesButton.hovered ? "#3a4270" : "#262c4a"
                    opacity: 0.92
                    border.color: "#5a6296"
                    border.width: 1
                }
                onClicked: launcher.handleVarnelButtonClick()
            }
        }

        Text {
            id: logLine
            objectName: "logLine"
            Layout.fillWidth: true
            text: launcher.logText
            color: "#d8dcec"
            font.pixelSize: 14
            elide: Text.ElideRight
        }

        ProgressBar {
            id: progressBar
            objectName: "progressBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 6
            from: 0
            to: 1
            value: Math.max(0, Math.min(1, root.progress))
            background: Rectangle {
                radius: 3
                color: "#33ffffff"
            }
            contentItem: Item {
                Rectangle {
                    width: progressBar.visualPosition * parent.width
                    height: parent.height
                    radius: 3
                    color: "#8fd36e"
                }
            }
        }
    }
}
