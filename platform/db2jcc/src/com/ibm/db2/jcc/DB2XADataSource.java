package com.ibm.db2.jcc;

import java.sql.SQLException;
import javax.sql.XAConnection;
import javax.sql.XADataSource;

public class DB2XADataSource extends DB2BaseDataSource implements XADataSource {
    private static final long serialVersionUID = 1L;

    public XAConnection getXAConnection() throws SQLException {
        return getXAConnection(null, null);
    }

    public XAConnection getXAConnection(String user, String password) throws SQLException {
        String u = effectiveUser(user);
        String p = effectivePassword(password);
        if (isRemote()) {
            org.apache.derby.jdbc.ClientXADataSource ds = new org.apache.derby.jdbc.ClientXADataSource();
            configure(ds);
            return u != null ? ds.getXAConnection(u, p) : ds.getXAConnection();
        }
        org.apache.derby.jdbc.EmbeddedXADataSource ds = new org.apache.derby.jdbc.EmbeddedXADataSource();
        configure(ds);
        return u != null ? ds.getXAConnection(u, p) : ds.getXAConnection();
    }
}
