// CVisualObject: the base of every image view.
//
// A view owns two DrawObjManager sets: annotations, which see each event first, and draw
// objects (overlays, tools, interaction objects). Each routed widget event goes to QWidget's
// own handler, then to the annotation set, and to the draw-object set only when no annotation
// consumed it. Focusing a view (click focus) makes it the active view.
//
// The order of the virtual operations below is an interface shared with separately built
// plug-ins: new operations may only be appended.
#pragma once

#include "DrawObjManager.h"
#include "WindowInteractionType.h"

#include "foundation/ZerovaCoreExport.h"

#include <QString>
#include <QWidget>

class ZEROVACORE_EXPORT CVisualObject : public QWidget
{
    Q_OBJECT
public:
    explicit CVisualObject(QWidget* parent = nullptr);
    ~CVisualObject() override;

    // A linked window width and centre from another view; nothing here.
    virtual void ViewWiCcChanged(int width, int center);
    // Whether the view's window takes part in linking (true at first).
    virtual void SetLinkWiCcChanged(bool link);
    virtual bool IsLinkWiCcChanged();
    virtual void ResetView();
    // Stores the flag; on a change schedules a repaint and, when it became set, emits
    // EmitWindowActived().
    virtual void SetActived(bool active);
    virtual bool IsActived() const;
    virtual void SetShowTitle(bool show) = 0;
    virtual bool IsShowTitle() = 0;
    virtual void SetInteractionType(WindowInteractionType type);
    virtual DrawObjManager* GetDrawObjManager();
    virtual DrawObjManager* GetAnnObjManager();

    WindowInteractionType GetInteractionType() const { return m_interactionType; }

Q_SIGNALS:
    void EmitWindowActived();
    void EmitLeftmouseDoubleClicked();
    void EmitSendFilename2Film(QString Filename);
    void EmitWindowWiCcChanged(int Wi, int Cc);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // Forwards through the annotation set and, when nobody consumed it, the draw-object set.
    // True when neither consumed the event.
    template <typename Call>
    bool routeToManagers(Call call)
    {
        DrawObjManager* annotations = GetAnnObjManager();
        if (annotations && !call(annotations))
            return false;
        DrawObjManager* objects = GetDrawObjManager();
        if (objects && !call(objects))
            return false;
        return true;
    }

    bool m_linkWiCc = true;
    bool m_actived = false;
    DrawObjManager m_drawObjManager;
    DrawObjManager m_annObjManager;
    WindowInteractionType m_interactionType = WindowInteraction_Page;
};
