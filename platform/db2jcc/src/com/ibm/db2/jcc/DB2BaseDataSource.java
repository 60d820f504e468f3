package com.ibm.db2.jcc;

import java.io.PrintWriter;
import java.io.Serializable;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.util.logging.Logger;

/**
 * Stand-in for the DB2 data sources: keeps DB2's usual data-source properties
 * and serves them from Apache Derby, the embedded engine when no server is
 * named and the Derby network client (DRDA) otherwise.
 */
public abstract class DB2BaseDataSource implements Serializable {
    private static final long serialVersionUID = 1L;

    private String serverName;
    private int portNumber = 50000;
    private String databaseName;
    private String user;
    private String password;
    private String currentSchema;
    private String createDatabase;
    private String connectionAttributes;
    private String description;
    private String dataSourceName;
    private int driverType = 4;
    private int loginTimeout;
    private int securityMechanism;
    private boolean retrieveMessagesFromServerOnGetMessage = true;
    private transient PrintWriter logWriter;

    public void setServerName(String v) { serverName = v; }
    public String getServerName() { return serverName; }
    public void setPortNumber(int v) { portNumber = v; }
    public int getPortNumber() { return portNumber; }
    public void setDatabaseName(String v) { databaseName = v; }
    public String getDatabaseName() { return databaseName; }
    public void setUser(String v) { user = v; }
    public String getUser() { return user; }
    public void setPassword(String v) { password = v; }
    public void setCurrentSchema(String v) { currentSchema = v; }
    public String getCurrentSchema() { return currentSchema; }
    public void setCreateDatabase(String v) { createDatabase = v; }
    public String getCreateDatabase() { return createDatabase; }
    public void setConnectionAttributes(String v) { connectionAttributes = v; }
    public String getConnectionAttributes() { return connectionAttributes; }
    public void setDescription(String v) { description = v; }
    public String getDescription() { return description; }
    public void setDataSourceName(String v) { dataSourceName = v; }
    public String getDataSourceName() { return dataSourceName; }
    public void setDriverType(int v) { driverType = v; }
    public int getDriverType() { return driverType; }
    public void setSecurityMechanism(int v) { securityMechanism = v; }
    public int getSecurityMechanism() { return securityMechanism; }
    public void setRetrieveMessagesFromServerOnGetMessage(boolean v) { retrieveMessagesFromServerOnGetMessage = v; }
    public boolean getRetrieveMessagesFromServerOnGetMessage() { return retrieveMessagesFromServerOnGetMessage; }

    public PrintWriter getLogWriter() { return logWriter; }
    public void setLogWriter(PrintWriter out) { logWriter = out; }
    public void setLoginTimeout(int seconds) { loginTimeout = seconds; }
    public int getLoginTimeout() { return loginTimeout; }
    public Logger getParentLogger() throws SQLFeatureNotSupportedException {
        throw new SQLFeatureNotSupportedException("getParentLogger");
    }

    protected boolean isRemote() {
        return serverName != null && serverName.length() > 0;
    }

    protected String effectiveUser(String u) {
        return u != null ? u : user;
    }

    protected String effectivePassword(String p) {
        return p != null ? p : password;
    }

    /** Copies the properties that Derby's own data sources share. */
    protected void configure(Object ds) throws SQLException {
        if (databaseName == null || databaseName.length() == 0) {
            throw new SQLException("Required property databaseName is not set", "08001", -4461);
        }
        if (ds instanceof org.apache.derby.jdbc.ClientDataSourceInterface) {
            org.apache.derby.jdbc.ClientDataSourceInterface c = (org.apache.derby.jdbc.ClientDataSourceInterface) ds;
            c.setServerName(serverName);
            c.setPortNumber(portNumber);
            c.setDatabaseName(databaseName);
            if (createDatabase != null) c.setCreateDatabase(createDatabase);
            if (connectionAttributes != null) c.setConnectionAttributes(connectionAttributes);
            c.setLoginTimeout(loginTimeout);
        } else {
            org.apache.derby.jdbc.EmbeddedDataSourceInterface e = (org.apache.derby.jdbc.EmbeddedDataSourceInterface) ds;
            e.setDatabaseName(databaseName);
            if (createDatabase != null) e.setCreateDatabase(createDatabase);
            if (connectionAttributes != null) e.setConnectionAttributes(connectionAttributes);
            e.setLoginTimeout(loginTimeout);
        }
    }

    /** DB2's currentSchema: applied to every connection handed out. */
    protected Connection applySchema(Connection c) throws SQLException {
        if (currentSchema != null && currentSchema.length() > 0) {
            PreparedStatement ps = c.prepareStatement("SET SCHEMA ?");
            try {
                ps.setString(1, currentSchema);
                ps.execute();
            } catch (SQLException e) {
                try { c.close(); } catch (SQLException ignored) { }
                throw e;
            } finally {
                ps.close();
            }
        }
        return c;
    }

    public boolean isWrapperFor(Class<?> iface) { return iface.isInstance(this); }
    public <T> T unwrap(Class<T> iface) throws SQLException {
        if (iface.isInstance(this)) return iface.cast(this);
        throw new SQLException("Not a wrapper for " + iface.getName());
    }
}
