import { useEffect } from 'react';
import { navigate } from '../../../lib/router';
import { startRoute } from '../api/start-gate';

/** Route `/`: draws nothing while it asks the vault and the terms, then replaces itself by the answer. */
export function StartGate() {
  useEffect(() => {
    let current = true;
    void startRoute().then((route) => {
      if (current) navigate(route, { replace: true });
    });
    return () => {
      current = false;
    };
  }, []);
  return <main data-page="start" />;
}
