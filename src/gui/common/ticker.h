// A source of periodic ticks, so count-downs can be driven by hand in tests instead of by the clock.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class Ticker : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void tick();
};

// Ticks from a QTimer.
class TimerTicker final : public Ticker
{
    Q_OBJECT
public:
    explicit TimerTicker(QObject* parent = nullptr);
    void start(std::chrono::milliseconds interval) override;
    void stop() override;
    bool isActive() const override;

private:
    QTimer m_timer;
};

namespace tw::gui {

using TickerFactory = std::function<std::unique_ptr<Ticker>()>;

// Makes the tickers of question count-downs; a TimerTicker unless a test installed its own factory.
std::unique_ptr<Ticker> make_ticker();
// Installs `factory` (empty: the clock again) and returns the one it replaces.
TickerFactory set_ticker_factory(TickerFactory factory);

} // namespace tw::gui
