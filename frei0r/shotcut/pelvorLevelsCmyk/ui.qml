import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

// Controls of the CMYK Levels filter. The levels are shown as 0..255 and
// written to the filter as level / 255; the module turns them back into
// round(value * 255). The mode is text, not keyframable.
Shotcut.KeyframableFilter {
    property string modeParam: '0'
    property string cyanBlackParam: '1'
    property string cyanWhiteParam: '2'
    property string magentaBlackParam: '3'
    property string magentaWhiteParam: '4'
    property string yellowBlackParam: '5'
    property string yellowWhiteParam: '6'
    property string keyBlackParam: '7'
    property string keyWhiteParam: '8'

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        modeCombo.currentIndex = filter.get(modeParam) === 'threshold' ? 1 : 0;
        cyanBlackSlider.value = Math.round(filter.getDouble(cyanBlackParam, position) * 255);
        cyanBlackKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(cyanBlackParam) > 0;
        cyanWhiteSlider.value = Math.round(filter.getDouble(cyanWhiteParam, position) * 255);
        cyanWhiteKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(cyanWhiteParam) > 0;
        magentaBlackSlider.value = Math.round(filter.getDouble(magentaBlackParam, position) * 255);
        magentaBlackKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(magentaBlackParam) > 0;
        magentaWhiteSlider.value = Math.round(filter.getDouble(magentaWhiteParam, position) * 255);
        magentaWhiteKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(magentaWhiteParam) > 0;
        yellowBlackSlider.value = Math.round(filter.getDouble(yellowBlackParam, position) * 255);
        yellowBlackKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(yellowBlackParam) > 0;
        yellowWhiteSlider.value = Math.round(filter.getDouble(yellowWhiteParam, position) * 255);
        yellowWhiteKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(yellowWhiteParam) > 0;
        keyBlackSlider.value = Math.round(filter.getDouble(keyBlackParam, position) * 255);
        keyBlackKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(keyBlackParam) > 0;
        keyWhiteSlider.value = Math.round(filter.getDouble(keyWhiteParam, position) * 255);
        keyWhiteKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(keyWhiteParam) > 0;
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        cyanBlackSlider.enabled = cyanWhiteSlider.enabled = magentaBlackSlider.enabled = magentaWhiteSlider.enabled = yellowBlackSlider.enabled = yellowWhiteSlider.enabled = keyBlackSlider.enabled = keyWhiteSlider.enabled = enabled;
    }

    function updateSimpleKeyframes() {
        setControls();
        updateFilter(cyanBlackParam, cyanBlackSlider.value / 255, cyanBlackKeyframesButton, null);
        updateFilter(cyanWhiteParam, cyanWhiteSlider.value / 255, cyanWhiteKeyframesButton, null);
        updateFilter(magentaBlackParam, magentaBlackSlider.value / 255, magentaBlackKeyframesButton, null);
        updateFilter(magentaWhiteParam, magentaWhiteSlider.value / 255, magentaWhiteKeyframesButton, null);
        updateFilter(yellowBlackParam, yellowBlackSlider.value / 255, yellowBlackKeyframesButton, null);
        updateFilter(yellowWhiteParam, yellowWhiteSlider.value / 255, yellowWhiteKeyframesButton, null);
        updateFilter(keyBlackParam, keyBlackSlider.value / 255, keyBlackKeyframesButton, null);
        updateFilter(keyWhiteParam, keyWhiteSlider.value / 255, keyWhiteKeyframesButton, null);
    }

    keyframableParameters: [cyanBlackParam, cyanWhiteParam, magentaBlackParam, magentaWhiteParam, yellowBlackParam, yellowWhiteParam, keyBlackParam, keyWhiteParam]
    startValues: [0, 1, 0, 1, 0, 1, 0, 1]
    middleValues: [0, 1, 0, 1, 0, 1, 0, 1]
    endValues: [0, 1, 0, 1, 0, 1, 0, 1]
    width: 350
    height: 300
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set(modeParam, 'levels');
            filter.set(cyanBlackParam, 0);
            filter.set(cyanWhiteParam, 1);
            filter.set(magentaBlackParam, 0);
            filter.set(magentaWhiteParam, 1);
            filter.set(yellowBlackParam, 0);
            filter.set(yellowWhiteParam, 1);
            filter.set(keyBlackParam, 0);
            filter.set(keyWhiteParam, 1);
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: [modeParam, cyanBlackParam, cyanWhiteParam, magentaBlackParam, magentaWhiteParam, yellowBlackParam, yellowWhiteParam, keyBlackParam, keyWhiteParam]
            Layout.columnSpan: 3
            onBeforePresetLoaded: {
                filter.resetProperty(cyanBlackParam);
                filter.resetProperty(cyanWhiteParam);
                filter.resetProperty(magentaBlackParam);
                filter.resetProperty(magentaWhiteParam);
                filter.resetProperty(yellowBlackParam);
                filter.resetProperty(yellowWhiteParam);
                filter.resetProperty(keyBlackParam);
                filter.resetProperty(keyWhiteParam);
            }
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Label {
            text: qsTr('Mode')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: modeCombo

            model: [qsTr('Levels'), qsTr('Threshold')]
            onActivated: filter.set(modeParam, currentIndex === 1 ? 'threshold' : 'levels')
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set(modeParam, 'levels');
                modeCombo.currentIndex = 0;
            }
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Cyan black')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: cyanBlackSlider

            minimumValue: 0
            maximumValue: 255
            stepSize: 1
            decimals: 0
            onValueChanged: updateFilter(cyanBlackParam, value / 255, cyanBlackKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: cyanBlackSlider.value = 0
        }

        Shotcut.KeyframesButton {
            id: cyanBlackKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, cyanBlackParam, cyanBlackSlider.value / 255);
            }
        }

        Label {
            text: qsTr('Cyan white')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: cyanWhiteSlider

            minimumValue: 0
            maximumValue: 255
            stepSize: 1
            decimals: 0
            onValueChanged: updateFilter(cyanWhiteParam, value / 255, cyanWhiteKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: cyanWhiteSlider.value = 255
        }

        Shotcut.KeyframesButton {
            id: cyanWhiteKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, cyanWhiteParam, cyanWhiteSlider.value / 255);
            }
        }

        Label {
            text: qsTr('Magenta black')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: magentaBlackSlider

            minimumValue: 0
            maximumValue: 255
            stepSize: 1
            decimals: 0
            onValueChanged: updateFilter(magentaBlackParam, value / 255, magentaBlackKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: magentaBlackSlider.value = 0
        }

        Shotcut.KeyframesButton {
            id: magentaBlackKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, magentaBlackParam, magentaBlackSlider.value / 255);
            }
        }

        Label {
            text: qsTr('Magenta white')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: magentaWhiteSlider

            minimumValue: 0
            maximumValue: 255
            stepSize: 1
            decimals: 0
            onValueChanged: updateFilter(magentaWhiteParam, value / 255, magentaWhiteKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: magentaWhiteSlider.value = 255
        }

        Shotcut.KeyframesButton {
            id: magentaWhiteKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, magentaWhiteParam, magentaWhiteSlider.value / 255);
            }
        }

        Label {
            text: qsTr('Yellow black')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: yellowBlackSlider

            minimumValue: 0
            maximumValue: 255
            stepSize: 1
            decimals: 0
            onValueChanged: updateFilter(yellowBlackParam, value / 255, yellowBlackKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: yellowBlackSlider.value = 0
        }

        Shotcut.KeyframesButton {
            id: yellowBlackKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, yellowBlackParam, yellowBlackSlider.value / 255);
            }
        }

        Label {
            text: qsTr('Yellow white')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: yellowWhiteSlider

            minimumValue: 0
            maximumValue: 255
            stepSize: 1
            decimals: 0
            onValueChanged: updateFilter(yellowWhiteParam, value / 255, yellowWhiteKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: yellowWhiteSlider.value = 255
        }

        Shotcut.KeyframesButton {
            id: yellowWhiteKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, yellowWhiteParam, yellowWhiteSlider.value / 255);
            }
        }

        Label {
            text: qsTr('Key black')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: keyBlackSlider

            minimumValue: 0
            maximumValue: 255
            stepSize: 1
            decimals: 0
            onValueChanged: updateFilter(keyBlackParam, value / 255, keyBlackKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: keyBlackSlider.value = 0
        }

        Shotcut.KeyframesButton {
            id: keyBlackKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, keyBlackParam, keyBlackSlider.value / 255);
            }
        }

        Label {
            text: qsTr('Key white')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: keyWhiteSlider

            minimumValue: 0
            maximumValue: 255
            stepSize: 1
            decimals: 0
            onValueChanged: updateFilter(keyWhiteParam, value / 255, keyWhiteKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: keyWhiteSlider.value = 255
        }

        Shotcut.KeyframesButton {
            id: keyWhiteKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, keyWhiteParam, keyWhiteSlider.value / 255);
            }
        }

        Item {
            Layout.fillHeight: true
        }

    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }

}
