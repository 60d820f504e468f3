package kestrane.support;

import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.Socket;
import java.sql.Connection;
import java.sql.SQLException;
import java.sql.SQLTimeoutException;
import java.util.ArrayList;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.Executor;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.SynchronousQueue;
import java.util.concurrent.ThreadFactory;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;

/**
 * Ends a JDBC call that the database server does not answer in time.
 *
 * A JDBC driver blocked reading its socket wakes for nothing but the socket:
 * neither Statement.cancel nor a query time-out reaches a server that has
 * stopped, and Connection.abort of many drivers waits for the very call it
 * should end. So the watchdog closes the sockets the connection holds (found
 * through its fields), which makes the blocked read fail at once and the
 * driver report the connection as lost; a connection that holds none is
 * aborted.
 *
 * A connect has no connection to end yet: it runs on a thread of the
 * watchdog's while the caller waits for it no longer than its time-out; a
 * connection that comes after the caller gave up is closed. The connect
 * threads are kept between connects, one of them for good: starting one
 * per connect cost several times the connect itself (and a JDBC driver may
 * set up per-thread state on each new thread), while a connect the caller
 * gave up on still holds its thread, so a connect never waits for a free
 * one.
 *
 * The driver defines this one class from its own bytes, so it has no nested
 * classes: its objects play each part (the alarm, the connect, the thread
 * factory and the executor of an abort).
 */
public final class QRXWatchdog implements Runnable, ThreadFactory, Executor {
    private static final int ALARM = 0;
    private static final int CONNECT = 1;
    private static final int THREADS = 2;

    private static final QRXWatchdog DAEMONS = new QRXWatchdog(THREADS, null);
    // Made at the first alarm: a process that never arms one starts no thread.
    private static ScheduledExecutorService timer;
    // Made at the first bounded connect.
    private static ThreadPoolExecutor connects;
    // An idle connect thread but the first ends after this long.
    private static final long IDLE_SECONDS = 60;
    // Fields are followed this deep from the connection to find its sockets.
    private static final int DEPTH = 4;

    private final int role;
    private final Connection connection;
    private ScheduledFuture<?> alarm;
    private boolean fired;
    private boolean disarmed;
    // A connect: its call and its outcome.
    private Object target;
    private Method method;
    private Object[] args;
    private ClassLoader loader;
    private Object made;
    private Throwable failure;
    private boolean done;
    private boolean abandoned;

    private static synchronized ScheduledExecutorService timer() {
        if (timer == null) {
            ScheduledThreadPoolExecutor t = new ScheduledThreadPoolExecutor(1, DAEMONS);
            t.setRemoveOnCancelPolicy(true);
            timer = t;
        }
        return timer;
    }

    private static synchronized ThreadPoolExecutor connects() {
        if (connects == null)
            connects = new ThreadPoolExecutor(1, Integer.MAX_VALUE, IDLE_SECONDS, TimeUnit.SECONDS,
                new SynchronousQueue<Runnable>(), DAEMONS);
        return connects;
    }

    private QRXWatchdog(int role, Connection connection) {
        this.role = role;
        this.connection = connection;
    }

    /** Ends `connection` unless disarmed within `millis`. */
    public static QRXWatchdog arm(Connection connection, long millis) {
        QRXWatchdog w = new QRXWatchdog(ALARM, connection);
        synchronized (w) {
            w.alarm = timer().schedule((Runnable) w, Math.max(1, millis), TimeUnit.MILLISECONDS);
        }
        return w;
    }

    /** Stops the watchdog; true when it had already ended the connection. */
    public synchronized boolean disarm() {
        disarmed = true;
        if (alarm != null) alarm.cancel(false);
        return fired;
    }

    public Thread newThread(Runnable r) {
        Thread t = new Thread(r, "tarvex-watchdog");
        t.setDaemon(true);
        return t;
    }

    public void execute(Runnable r) {
        newThread(r).start();
    }

    public void run() {
        if (role == CONNECT) {
            runConnect();
            return;
        }
        synchronized (this) {
            if (disarmed) return;
            fired = true;
        }
        end(connection);
    }

    private static void end(Connection c) {
        List<Socket> sockets = new ArrayList<Socket>();
        findSockets(c, DEPTH, new IdentityHashMap<Object, Boolean>(), sockets);
        for (Socket s : sockets) {
            try {
                s.close();
            } catch (Throwable ignored) {
                // closing is all that can be done
            }
        }
        if (!sockets.isEmpty()) return;
        try {
            c.abort(DAEMONS);
        } catch (Throwable ignored) {
            // a driver without abort: nothing more can end the call
        }
    }

    private static boolean ownFields(Class<?> k) {
        String n = k.getName();
        return !(n.startsWith("java.") || n.startsWith("javax.") || n.startsWith("sun.") || n.startsWith("jdk."));
    }

    private static void findSockets(Object o, int depth, Map<Object, Boolean> seen, List<Socket> out) {
        if (o == null || seen.put(o, Boolean.TRUE) != null) return;
        if (o instanceof Socket) {
            out.add((Socket) o);
            return;
        }
        if (depth == 0 || o.getClass().isArray()) return;
        for (Class<?> k = o.getClass(); k != null && ownFields(k); k = k.getSuperclass()) {
            for (Field f : k.getDeclaredFields()) {
                if (Modifier.isStatic(f.getModifiers()) || f.getType().isPrimitive()) continue;
                try {
                    f.setAccessible(true);
                    findSockets(f.get(o), depth - 1, seen, out);
                } catch (Throwable ignored) {
                    // a field that cannot be read holds nothing for us
                }
            }
        }
    }

    /**
     * Calls `method` of `target` with `args` on a connect thread and waits
     * for it at most `millis`; then throws SQLTimeoutException (HYT00) with
     * `message`. The call's own exception is thrown as it came. A call that
     * ends without an outcome (it could not even fail cleanly) ends the wait
     * at once.
     */
    public static Object connect(Object target, Method method, Object[] args, long millis, String message)
        throws Throwable {
        QRXWatchdog call = new QRXWatchdog(CONNECT, null);
        call.target = target;
        call.method = method;
        call.args = args;
        call.loader = Thread.currentThread().getContextClassLoader();
        connects().execute(call);
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(Math.max(1, millis));
        synchronized (call) {
            for (long left = deadline - System.nanoTime(); !call.done && left > 0;
                 left = deadline - System.nanoTime())
                TimeUnit.NANOSECONDS.timedWait(call, left);
            if (call.done) {
                if (call.failure != null) throw call.failure;
                return call.made;
            }
            call.abandoned = true;
        }
        throw new SQLTimeoutException(message, "HYT00");
    }

    private void runConnect() {
        Thread self = Thread.currentThread();
        ClassLoader kept = self.getContextClassLoader();
        try {
            self.setContextClassLoader(loader);
            Object result = null;
            Throwable error = null;
            try {
                result = method.invoke(target, args);
            } catch (InvocationTargetException e) {
                error = e.getCause() != null ? e.getCause() : e;
            } catch (Throwable e) {
                error = e;
            }
            boolean late;
            synchronized (this) {
                made = result;
                failure = error;
                done = true;
                late = abandoned;
                notifyAll();
            }
            if (late) closeLate(result);
        } finally {
            // The thread serves later connects: it keeps neither this call's
            // loader nor, when it got no further, a waiting caller.
            self.setContextClassLoader(kept);
            target = null;
            method = null;
            args = null;
            loader = null;
            settle();
        }
    }

    // The outcome of a call that ended without one of its own.
    private void settle() {
        synchronized (this) {
            if (done) return;
            failure = new SQLException("The connect ended without an outcome", "HY000");
            done = true;
            notifyAll();
        }
    }

    /** Closes what a connect the caller gave up on still brings. */
    private static void closeLate(Object made) {
        try {
            if (made instanceof Connection) ((Connection) made).close();
            if (made instanceof javax.sql.PooledConnection) ((javax.sql.PooledConnection) made).close();
        } catch (Throwable ignored) {
            // already unusable
        }
    }
}
