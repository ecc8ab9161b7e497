export function App() {
  return (
    <main className="app">
      <h1>Velkor</h1>
    </main>
  );
}
