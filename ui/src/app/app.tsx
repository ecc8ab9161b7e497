import { useEffect, type ReactElement } from 'react';
import { navigate, useRoute, type Route } from '../lib/router';
import { LangSwitch } from '../features/frame/components/lang-switch';

// The pages stay empty until their features land; each marks its route for tests and styles.
const kPages: Record<Route, () => ReactElement> = {
  '/': () => <main data-page="start" />,
  '/markets': () => <main data-page="markets" />,
  '/settings': () => (
    <main data-page="settings">
      <LangSwitch />
    </main>
  ),
  '/ladder': () => <main data-page="ladder" />,
};

export function App() {
  const { route } = useRoute();
  useEffect(() => {
    if (route === null) navigate('/', { replace: true });
  }, [route]);
  const Page = kPages[route ?? '/'];
  return <Page />;
}
