#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class World;
struct Outcome;

// The signed-in user as the person sets them: status, mood, microphone, and who waits for
// authorisation. Follows the world, whoever changes it (a program, a script, a reset).
class AccountBar final : public QWidget
{
    Q_OBJECT
public:
    explicit AccountBar(World *world, QWidget *parent = nullptr);

    void refresh();

signals:
    void reported(const Outcome &outcome, const QString &action);

private:
    World *m_world;
    QComboBox *m_statusBox = nullptr;
    QLineEdit *m_moodInput = nullptr;
    QCheckBox *m_muteBox = nullptr;
    QLabel *m_waitingLabel = nullptr;
};
