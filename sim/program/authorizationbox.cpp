/*
 * Shows a non-modal Allow/Refuse box for a program's attach request and passes the answer to
 * SimControl::resolveAuthorization for that client.
 */
#include "authorizationbox.h"

#include "simcontrol.h"

#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

void showAuthorizationBox(SimControl *control, ApiServer::ClientId client, const QString &program,
                          QWidget *parent)
{
    auto *box = new QMessageBox(QMessageBox::Question, u"skypesim"_s,
                                u"The program \"%1\" wants to use the client.\nAllow it?"_s.arg(program),
                                QMessageBox::Yes | QMessageBox::No, parent);
    box->setObjectName(u"authorizationBox"_s);
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Yes)->setText(u"Allow"_s);
    box->button(QMessageBox::No)->setText(u"Refuse"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // Any close other than Allow, such as Escape or the window's close button, counts as a
    // refusal; with parent as the context, no answer is sent once parent is gone.
    QObject::connect(box, &QMessageBox::finished, parent, [control, client, box] {
        control->resolveAuthorization(client, box->clickedButton() == box->button(QMessageBox::Yes));
    });
    box->show();
}
