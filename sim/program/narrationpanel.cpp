/*
 * A tinted strip that follows a ScenarioPlayer: hidden until a step starts, then showing the
 * scenario's title with the step number, the step's narration and a Stop button, plus a Continue
 * button while the player is paused. The buttons call resume and stop on the player. On finished
 * both buttons go and a closing line stays up, with the player's message when the scenario did not
 * finish. Everything shown comes from the player's signals.
 */
#include "narrationpanel.h"

#include "scenario.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

NarrationPanel::NarrationPanel(ScenarioPlayer *player, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(u"narrationBox"_s);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette colours = palette();
    // Fixed background and text colours, with autoFillBackground, make the strip stand apart from
    // the rest of the window.
    colours.setColor(QPalette::Window, QColor(0xff, 0xf6, 0xd5));
    colours.setColor(QPalette::WindowText, QColor(0x33, 0x2b, 0x00));
    setPalette(colours);

    m_narrationStep = new QLabel(this);
    m_narrationStep->setObjectName(u"narrationStep"_s);
    m_narrationStep->setTextFormat(Qt::PlainText);
    QFont stepFont = m_narrationStep->font();
    stepFont.setBold(true);
    m_narrationStep->setFont(stepFont);
    m_narrationText = new QLabel(this);
    m_narrationText->setObjectName(u"narrationText"_s);
    m_narrationText->setTextFormat(Qt::PlainText);
    m_narrationText->setWordWrap(true);
    QFont textFont = m_narrationText->font();
    textFont.setPointSizeF(textFont.pointSizeF() * 1.3);
    m_narrationText->setFont(textFont);
    // At least two lines tall, so a wrapped narration does not make the window's layout jump.
    m_narrationText->setMinimumHeight(m_narrationText->fontMetrics().lineSpacing() * 2);
    m_continueButton = new QPushButton(u"Continue"_s, this);
    m_continueButton->setObjectName(u"continueButton"_s);
    m_continueButton->hide();
    m_stopButton = new QPushButton(u"Stop"_s, this);
    m_stopButton->setObjectName(u"stopScenarioButton"_s);

    auto *texts = new QVBoxLayout;
    texts->addWidget(m_narrationStep);
    texts->addWidget(m_narrationText);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(texts, 1);
    layout->addWidget(m_continueButton);
    layout->addWidget(m_stopButton);
    // Hidden until the first step; finished does not hide it, so the last outcome stays visible.
    hide();

    connect(m_continueButton, &QPushButton::clicked, player, &ScenarioPlayer::resume);
    connect(m_stopButton, &QPushButton::clicked, player, &ScenarioPlayer::stop);
    connect(player, &ScenarioPlayer::stepStarted, this,
            [this, player](int index, int count, const QString &, const QString &narration) {
                // Each step brings back Stop and hides Continue, so a scenario started after an
                // earlier one finished gets its buttons back.
                show();
                m_stopButton->show();
                m_continueButton->hide();
                const QString title = player->title().isEmpty() ? u"Scenario"_s : player->title();
                // With title "Demo", step 2 of 5 reads "Demo — step 2 of 5"; an empty title shows
                // as "Scenario".
                m_narrationStep->setText(u"%1 — step %2 of %3"_s.arg(title).arg(index).arg(count));
                // A step without words keeps the last narration up: it is part of that story.
                if (!narration.isEmpty())
                    m_narrationText->setText(narration);
            });
    connect(player, &ScenarioPlayer::paused, this, [this] {
        m_continueButton->show();
        // Focus lets the person continue with the keyboard at once.
        m_continueButton->setFocus();
    });
    connect(player, &ScenarioPlayer::resumed, m_continueButton, &QWidget::hide);
    connect(player, &ScenarioPlayer::finished, this, [this, player](bool ok, const QString &message) {
        m_continueButton->hide();
        m_stopButton->hide();
        const QString title = player->title().isEmpty() ? u"Scenario"_s : player->title();
        // On success the last narration stays up; on failure it is replaced by the player's
        // message.
        if (ok) {
            m_narrationStep->setText(u"%1 — finished"_s.arg(title));
        } else {
            m_narrationStep->setText(u"%1 — did not finish"_s.arg(title));
            m_narrationText->setText(message);
        }
    });
}
