package kestrane.support;

import java.net.URL;
import java.net.URLClassLoader;
import java.util.Hashtable;

/**
 * Loads the JDBC driver's classes from its archives. The cache is static on
 * purpose: a loader built after an earlier one was dropped hands out the same
 * classes, so objects made through either stay compatible.
 */
public class QRXClassLoader extends URLClassLoader {
    private static Hashtable<String, Class<?>> classes = new Hashtable<String, Class<?>>();

    public QRXClassLoader(URL[] urls) {
        super(urls);
    }

    /**
     * Derby names the loader in its messages ("Failed to start database ...
     * with class loader ..."): its name, without an identity that differs
     * from run to run and means nothing to the user.
     */
    public String toString() {
        return getClass().getName();
    }

    protected Class<?> findClass(String name) throws ClassNotFoundException {
        Class<?> c = classes.get(name);
        if (c != null) {
            return c;
        }
        c = super.findClass(name);
        if (c != null) {
            classes.put(name, c);
        }
        return c;
    }
}
