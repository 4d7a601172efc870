import QtQuick 2.0
import org.shotcut.qml 1.0

// CMYK Levels: the frei0r filter PelvorLevelsCMYK. Its parameters are set by
// index: '0' the mode text (levels or threshold), '1'..'8' the black and
// white levels of cyan, magenta, yellow and key as fractions 0..1.
Metadata {
    type: Metadata.Filter
    name: qsTr('CMYK Levels')
    keywords: qsTr('cmyk levels threshold ink cyan magenta yellow key black white matte', 'search keywords for the CMYK Levels video filter') + ' cmyk levels'
    objectName: 'pelvorLevelsCmyk'
    mlt_service: 'frei0r.PelvorLevelsCMYK'
    qml: 'ui.qml'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['1', '2', '3', '4', '5', '6', '7', '8']
        parameters: [
            Parameter {
                name: qsTr('Cyan black')
                property: '1'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Cyan white')
                property: '2'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Magenta black')
                property: '3'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Magenta white')
                property: '4'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Yellow black')
                property: '5'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Yellow white')
                property: '6'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Key black')
                property: '7'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Key white')
                property: '8'
                isCurve: true
                minimum: 0
                maximum: 1
            }
        ]
    }

}
