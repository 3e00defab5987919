#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class ScenarioPlayer;

// What a scenario is doing and why, large enough to read while watching the other window, with
// Continue at a pause and Stop; hidden until a scenario plays.
class NarrationPanel final : public QFrame
{
    Q_OBJECT
public:
    explicit NarrationPanel(ScenarioPlayer *player, QWidget *parent = nullptr);

private:
    QLabel *m_narrationStep = nullptr;
    QLabel *m_narrationText = nullptr;
    QPushButton *m_continueButton = nullptr;
    QPushButton *m_stopButton = nullptr;
};
