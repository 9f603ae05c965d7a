// The operations every plug-in base of the test libraries leaves to them, answered the plain
// way: the view container is stored, the volume ignored, the size is a fixed rectangle.
#pragma once

class DBVolume;
class MainView;

template <class Base>
class PluginStub : public Base
{
public:
    void Initialize() override {}
    void SetMainView(MainView* view) override { this->mainView = view; }
    void SetDBVolume(DBVolume*) override {}
    float* GetSize() override { return m_size; }

private:
    float m_size[4] = {0.0f, 0.0f, 1.0f, 1.0f};
};
